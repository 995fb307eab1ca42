#include "app/window_words.h"

#include "base/hex_text.h"
#include "pictures/picture.h"

namespace x35::app {

namespace {

std::string crcText(const FlashCrc& crc) {
    return hexText(crc.XorWord, 2) + " : " + hexText(crc.SumWord, 2);
}

} // namespace

std::string versionLabel(uint8_t firmwareVersion) {
    return "Версия прошивки: " + hexText(firmwareVersion, 2);
}

std::string modelLabel(PhoneModel model) {
    return model == PhoneModel::C3I ? "Тип телефона: Siemens C3I (cm35)" : "Тип телефона: Siemens S35 (s35)";
}

std::string computedCrcLabel(const CrcResult& result) {
    return "CRC In Flash: " + crcText(result.computed);
}

std::string storedCrcLabel(const CrcResult& result) {
    return "Real CRC: " + crcText(result.stored);
}

std::string widthLabel(int width) {
    return "Ширина: " + std::to_string(width) + "(" + std::to_string(paddedWidthOf(width)) + ")";
}

std::string heightLabel(int height) {
    return "Высота: " + std::to_string(height) + "(" + std::to_string(height) + ")";
}

std::string sizeLabel(int paddedWidth, int height) {
    return "Размер: " + std::to_string(paddedWidth * height);
}

std::string numberLabel(const std::string& itemText) {
    return "Номер: " + itemText;
}

std::array<std::string, 4> skinHeaderLabels(const SkinHeader& header) {
    return {"Skin Name: " + header.skinName, "Skin Flash ID:" + header.flashId, "Skin Hard ID:" + header.hardId,
            "Skin Soft Version:" + header.softVersion};
}

} // namespace x35::app
