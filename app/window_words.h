#pragma once

// The window's own words on its labels and in its own messages, in one place: Russian where the form was
// Russian, every hexadecimal number without a prefix, as the window has always shown them. The core hands
// the window facts (sizes, the version byte, the CRC pair, a skin's header); the command line words the
// same facts in English in cli/cli_text.h.

#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "skins/skin_file.h"

#include <array>
#include <cstdint>
#include <string>

namespace x35::app {

std::string versionLabel(uint8_t firmwareVersion); // "Версия прошивки: 2A"
std::string modelLabel(PhoneModel model);          // "Тип телефона: Siemens C3I (cm35)"
// What "Open Flash", "Save" and "Insert To Flash" say of a flash below the first supported version.
inline constexpr const char* kUnsupportedVersionMessage = "Версия прошивки не поддерживается!";

// "CRC In Flash: 23DD : B5E1" (what the pass computed) and "Real CRC: 00 : 00" (what the file holds).
std::string computedCrcLabel(const CrcResult& result);
std::string storedCrcLabel(const CrcResult& result);

// The size labels of both picture views: "Ширина: 101(104)" (the width and the width padded to a
// multiple of 8), "Высота: 80(80)", "Размер: 8320" (the padded picture's pixels), "Номер: 5_wbmp".
std::string widthLabel(int width);
std::string heightLabel(int height);
std::string sizeLabel(int paddedWidth, int height);
std::string numberLabel(const std::string& itemText);

// The four labels of a skin's header: "Skin Name: ...", "Skin Flash ID:...", "Skin Hard ID:...",
// "Skin Soft Version:...".
std::array<std::string, 4> skinHeaderLabels(const SkinHeader& header);

} // namespace x35::app
