#pragma once

#include "flash/crc_pass.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace x35::cli {

// The command line's own English wording, in one place. The window words the same facts in its own texts
// (app/window_words.h: some of them Russian, all hexadecimal numbers without a prefix, as the window has
// always shown them); the command line says them in English, and every hexadecimal number it prints
// carries 0x.

// "0x24", "0x0000": upper-case digits, zero-filled to at least minDigits.
std::string hex0x(uint32_t value, int minDigits);
// "0xFC5B : 0xC15D": a CRC pair, XorWord first, as the file stores it.
std::string crcPairText(const FlashCrc& crc);
// "CRC computed: 0xFC5B : 0xC15D" and "CRC stored: 0x0000 : 0xC15D", the words `info` uses too.
std::string computedCrcLine(const CrcResult& outcome);
std::string storedCrcLine(const FlashCrc& stored);
// "233 to 513", "5, 7 and 233 to 513": runs of numbers, first and last of each (a skin's missing
// sections, the changes a journal holds).
std::string runsText(const std::vector<std::pair<size_t, size_t>>& runs);
// The English form of the window's "Версия прошивки не поддерживается!", with the version and the
// one needed: "firmware version 0x13 is not supported (0x16 or later is needed)".
std::string unsupportedVersionText(uint8_t firmwareVersion);

} // namespace x35::cli
