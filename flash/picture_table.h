#pragma once

#include "flash/flash_view.h"
#include "flash/full_flash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

// One 8-byte record of the phone's picture table: width, height, two unused bytes, then the picture's
// paged address as an offset word and a page word (both little-endian).
struct PictureEntry {
    uint8_t Width = 0;
    uint8_t Height = 0;
    uint16_t OffsetWord = 0;
    uint16_t PageWord = 0;

    uint32_t FileOffset() const { return FoldAddress(PageWord, OffsetWord); }
    uint32_t BytesPerRow() const { return (Width + 7u) / 8u; }
    uint32_t PaddedWidth() const { return 8u * BytesPerRow(); }
    uint32_t PackedSize() const { return Height * BytesPerRow(); }
    std::string widthText() const;  // two upper-case hex digits: 101 is "65"
    std::string heightText() const; // likewise
    std::string offsetText() const { return FlashOffsetText(PageWord, OffsetWord); }
    // Whether every packed byte lies inside a file of the given length.
    bool fitsInFile(uint64_t fileSize) const { return uint64_t{FileOffset()} + PackedSize() <= fileSize; }

    bool operator==(const PictureEntry&) const = default;
};

// Where a model keeps its table: first byte and last byte, both included. The last byte is read with the
// table but belongs to no entry.
struct PictureTableLocation {
    uint32_t first;
    uint32_t last;
    size_t count() const { return (last - first) / 8; }
};
PictureTableLocation pictureTableLocation(PhoneModel model);

// The entries of the open flash, in file order; entry k is listed as pictureName(k).
class PictureTable {
public:
    PictureTable() = default;
    explicit PictureTable(std::vector<PictureEntry> entries) : m_entries(std::move(entries)) {}

    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const PictureEntry& at(size_t k) const { return m_entries.at(k); }
    const std::vector<PictureEntry>& entries() const { return m_entries; }
    void clear() { m_entries.clear(); }

private:
    std::vector<PictureEntry> m_entries;
};

// "1_wbmp" for entry 0: the list item, the skin section and the proposed file name of a picture.
std::string pictureName(size_t k);
// The entry index of "12_wbmp" or "12" (1-based), if it names one of count entries: "012", "12_WBMP" too.
bool parsePictureName(const std::string& text, size_t count, size_t& k);

// Reads the table of the flash's model with one read. Throws Error when the file is too short to
// hold the whole table.
PictureTable ReadPictureTable(const FullFlash& flash);
// The same through a view, for a dump as it was or will be: the table of a model from the bytes the view
// shows, another change's bytes laid over the file, say.
PictureTable ReadPictureTable(const FlashView& flash, PhoneModel model);
void ClearPictureTable(PictureTable& table);

// The PackedSize bytes from fileOffset on, read afresh; bytes past the end of the file read as 0.
// No dump of these phones is larger: their addresses fold into 4 MiB, and a larger file read whole for
// every change (a sparse file of gigabytes, say) is no dump that was read out of a phone.
inline constexpr uint64_t kLargestPlausibleDump = uint64_t{64} << 20;
// Why a file taken as a dump is none, as far as its size and its picture table tell: larger than
// kLargestPlausibleDump, or more than half of the table's entries that are in use (not all 0xFF) point past
// the end of the file or hold no pixels. Empty for every dump the demo generator makes and for dumps with a
// few odd entries. Said after the file's name ("x.bin is no full flash dump: ...").
std::string implausibleSizeReason(uint64_t fileSize);
std::string implausibleTableReason(const PictureTable& table, uint64_t fileSize);
// Both, for a dump of a version whose table can be read; a file of such a version cut short of its
// table is none either.
std::string implausibleDumpReason(const FullFlash& flash);
// The one answer every command gives such a file: "\"x.bin\" is no full flash dump of a C35i or S35:
// REASON"; a command that writes adds that nothing was written.
std::string noDumpText(const std::string& path, const std::string& reason);

std::vector<uint8_t> ReadPackedBytes(const FullFlash& flash, uint32_t fileOffset, uint8_t width, uint8_t height);
std::vector<uint8_t> ReadPackedBytes(const FullFlash& flash, const PictureEntry& entry);
// The packed bytes of entry k as upper-case hex digits, the skin's DATA text.
std::string PackedHexText(const FullFlash& flash, const PictureTable& table, size_t k);

} // namespace x35
