#include "flash/picture_table.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/le.h"

#include <algorithm>
#include <charconv>

namespace x35 {

std::string PictureEntry::widthText() const {
    return hexText(Width, 2);
}
std::string PictureEntry::heightText() const {
    return hexText(Height, 2);
}

// The C3I span of 0x1008 bytes makes 513 entries, the other of 0x11A0 bytes makes 564. Any model
// but C3I gets the second place.
PictureTableLocation pictureTableLocation(PhoneModel model) {
    return model == PhoneModel::C3I ? PictureTableLocation{0x354000, 0x355008}
                                    : PictureTableLocation{0x35C25E, 0x35D3FE};
}

std::string pictureName(size_t k) {
    return std::to_string(k + 1) + "_wbmp";
}

bool parsePictureName(const std::string& text, size_t count, size_t& k) {
    std::string_view number = text;
    if (hasExtension(number, "_wbmp"))
        number.remove_suffix(5);
    // Decimal digits only, as people write them: leading zeros are decimal too ("05"), a sign is none.
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    size_t n = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (ec != std::errc{} || end != number.data() + number.size() || n < 1 || n > count)
        return false;
    k = n - 1;
    return true;
}

PictureTable ReadPictureTable(const FullFlash& flash) {
    return ReadPictureTable(FlashView(flash), flash.model());
}

PictureTable ReadPictureTable(const FlashView& flash, PhoneModel model) {
    const PictureTableLocation where = pictureTableLocation(model);
    const uint64_t length = flash.size();
    // The byte at last is read too, so a file of exactly last bytes is one byte short.
    if (length <= where.last)
        throw Error("The full flash " + quoted(flash.path()) +
                    " is too short to hold the picture table of a " + hardIdOf(model) + " phone: it has " +
                    std::to_string(length) + " bytes, the table ends at " + offsetText(where.last) + ".");
    std::vector<uint8_t> bytes(where.last - where.first + 1);
    flash.readInto(where.first, bytes);
    std::vector<PictureEntry> entries(where.count());
    for (size_t k = 0; k < entries.size(); ++k) {
        const uint8_t* e = bytes.data() + 8 * k;
        entries[k].Width = e[0];
        entries[k].Height = e[1];
        entries[k].OffsetWord = le16(e + 4);
        entries[k].PageWord = le16(e + 6);
    }
    return PictureTable(std::move(entries));
}

std::string implausibleSizeReason(uint64_t fileSize) {
    if (fileSize <= kLargestPlausibleDump)
        return {};
    return "it has " + std::to_string(fileSize) + " bytes, more than the " +
           std::to_string(kLargestPlausibleDump >> 20) + " MiB any dump of these phones has";
}

std::string implausibleTableReason(const PictureTable& table, uint64_t fileSize) {
    size_t inUse = 0, odd = 0;
    for (const PictureEntry& e : table.entries()) {
        // An all-0xFF record is an unused slot and must not count for or against the file.
        if (e.Width == 0xFF && e.Height == 0xFF && e.OffsetWord == 0xFFFF && e.PageWord == 0xFFFF)
            continue;
        ++inUse;
        if (e.PackedSize() == 0 || !e.fitsInFile(fileSize))
            ++odd;
    }
    // Exactly half still passes: 5 odd entries of 10 are accepted, 6 of 10 are not. A table with
    // nothing in use gives no reason either.
    if (inUse == 0 || 2 * odd <= inUse)
        return {};
    return std::to_string(odd) + " of the " + std::to_string(inUse) +
           " entries of its picture table point past the end of the file or hold no pixels";
}

std::string implausibleDumpReason(const FullFlash& flash) {
    std::string why = implausibleSizeReason(flash.size());
    if (!why.empty() || !isSupportedVersion(flash.FirmwareVersion()))
        return why;
    const PictureTableLocation where = pictureTableLocation(flash.model());
    if (flash.size() <= where.last)
        return "it is too short to hold the picture table of a " + hardIdOf(flash.model()) + " phone (" +
               std::to_string(flash.size()) + " bytes; the table ends at " + offsetText(where.last) + ")";
    return implausibleTableReason(ReadPictureTable(flash), flash.size());
}

std::string noDumpText(const std::string& path, const std::string& reason) {
    return quoted(path) + " is no full flash dump of a C35i or S35: " + reason;
}

void ClearPictureTable(PictureTable& table) {
    table.clear();
}

std::vector<uint8_t> ReadPackedBytes(const FullFlash& flash, uint32_t fileOffset, uint8_t width,
                                     uint8_t height) {
    // PackedSize depends on the shape alone, so the address words can stay 0: 101 by 80 pixels
    // take 13 bytes a row, 1040 in all.
    const PictureEntry shape{width, height, 0, 0};
    return flash.read(fileOffset, shape.PackedSize());
}

std::vector<uint8_t> ReadPackedBytes(const FullFlash& flash, const PictureEntry& entry) {
    return ReadPackedBytes(flash, entry.FileOffset(), entry.Width, entry.Height);
}

std::string PackedHexText(const FullFlash& flash, const PictureTable& table, size_t k) {
    return hexBytes(ReadPackedBytes(flash, table.at(k)));
}

} // namespace x35
