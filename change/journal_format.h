#pragma once

// The journal's bytes on disk. DUMP.x35journal sits beside the dump it belongs to.
//
// Format version 4; every number little-endian. Versions 1 to 3 (below) are still read, and rewritten as
// version 4 when the next change is stored.
//
// File header, 40 bytes:
//   0  8  magic "X35SKINJ"
//   8  4  format version (3)
//  12  4  header size (40)
//  16  8  size of the dump in bytes: a journal of a dump of another size is not this dump's
//  24  8  file offset of the oldest record kept: dropping the oldest changes moves it on, and the bytes
//         before it are left unread until the journal is next rewritten whole
//  32  8  length of the original that follows the header, or 0 while the journal has dropped no change
//
// The original, right after the header: the dump's bytes as they were before the journal's first change,
// for the ranges of the changes it no longer holds. A change dropped past the journal's bounds gives it the
// old bytes of each range it wrote that the original does not hold whole already, so the original keeps
// the first bytes seen there; with the old bytes of the changes still kept, laid newest first, it gives
// the dump as it was before any of them. Its ranges obey the rules of a record's (a picture of the dump's
// table, or exactly the CRC pair), and it counts towards the journal's bounds.
//   0  4  magic "X35O"
//   4  4  length of the whole original, this header and the trailer included
//   8  4  number of ranges
//  then per range, in the order they were folded in (an earlier one wins where two overlap):
//      8  file offset in the dump
//      4  length n
//      2  length of the picture's name, then that many bytes
//      n  the bytes as they were
//  last 8  XXH3-64 of the original before it
//
// Then records back to back, oldest first, from the header's offset of the oldest one kept. One record:
//   0  4  magic "X35R"
//   4  4  length of the whole record, this header and the trailer included
//   8  1  state (RecordState); the only byte ever rewritten in place, so it stays out of the checksum
//   9  7  zero
//  16  8  change number, counting up from 1 within one journal
//  24  8  time of the change, seconds since 1970-01-01 UTC
//  32 16  XXH3-128 of the whole dump before the change (low 64 bits, then high)
//  48 16  XXH3-128 of the whole dump after the change, the new bytes laid over it
//  64  4  number of ranges
//  68  2  length of the command's name, then that many bytes of UTF-8
//      2  length of the command's arguments as the user gave them (the dump left out), then that many bytes
//  then per range, in the order they are written:
//      8  file offset in the dump
//      4  length n
//      2  length of the picture's name, then that many bytes (empty for bytes of no picture)
//      n  the old bytes, n  the new bytes
//  last 8  XXH3-64 of the record with bytes 8..15 left out
//
// In version 4 a record ends, before its checksum, in the map of the dump after its change: what the
// journal then knows of the whole dump, so that a change by another program can be found and placed:
//      4  number of blocks m (kMapBlockSize bytes each, the last one shorter; 0 for no map)
//   m*8  XXH3-64 of each block
// A record of an outside change (state 'O': blocks another program changed, found by the map) keeps no
// bytes: each of its ranges is a block that changed, its offset, its length n and an empty name, and
// neither old nor new bytes follow; its map is of the dump as found.
//
// A map of its own, among the records, follows an undo or redo made around an outside change, whose state
// no record's hash gives:
//   0  4  magic "X35S"
//   4  4  length of the whole map, this header and the trailer included
//   8  8  zero
//  16 16  XXH3-128 of the whole dump
//  32  4  number of blocks m, then m*8 the hash of each block
//  last 8  XXH3-64 of the map with bytes 8..15 left out
// The newest map in the file is the journal's last known state. A map cut short at the end of the file is
// dropped: it tells only where the dump was, never what to write.
//
// Version 3 is version 4 without outside changes and maps. Version 2 is version 3 without the arguments
// in its records. Version 1 has a header of 32 bytes
// (version 1, header size 32, no length of an original) and no original: the bytes of the changes it
// dropped are gone. Its records are those of version 2.
//
// A record is appended whole and synced before its first byte goes into the dump, so a last record that
// is cut short or fails its checksum was never acted on, when the disk kept that order: it is dropped
// once the dump is found as the records before it leave it (change/journal_trust.h decides, with the dump
// at hand). Anything else that does not read back is a damaged journal. The original is only ever written
// with the whole file, by the rename that replaces it.

#include "flash/write_range.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace x35 {

inline constexpr uint32_t kJournalFormatVersion = 4;
inline constexpr size_t kJournalHeaderSize = 40;
inline constexpr size_t kJournalHeaderSizeV1 = 32;
inline constexpr uint64_t kRecordStateOffset = 8;

struct Hash128 {
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const Hash128&) const = default;
};
// XXH3-128 of bytes.
Hash128 hashBytes(std::span<const uint8_t> bytes);

// The letters make a stray byte an unknown state rather than a plausible one.
enum class RecordState : uint8_t {
    Pending = 'P',    // being written into the dump
    Committed = 'C',  // written whole
    RolledBack = 'R', // interrupted, and the dump is as it was before it
    Undoing = 'u',    // its old bytes are being written back
    Undone = 'U',     // its old bytes were written back
    Redoing = 'r',    // its new bytes are being written again
    Outside = 'O',    // another program changed these blocks; the journal keeps none of their bytes
};
bool isSettled(RecordState state);

struct JournalRecord {
    struct Range {
        uint64_t offset = 0;
        std::string picture;
        std::vector<uint8_t> oldBytes;
        std::vector<uint8_t> newBytes;
        // An outside change's range keeps no bytes, only its length.
        uint64_t seenLength = 0;
        uint64_t size() const { return newBytes.empty() ? seenLength : newBytes.size(); }
    };

    RecordState state = RecordState::Pending;
    uint64_t number = 0;
    int64_t time = 0;
    Hash128 before;
    Hash128 after;
    std::string command;
    std::string arguments; // empty in a record of version 1 or 2
    std::vector<Range> ranges;
    // The hash of every block of the dump after the change (version 4); empty for none.
    std::vector<uint64_t> mapBlocks;
    // Where the record starts in the journal file and how long it is there.
    uint64_t fileOffset = 0;
    uint64_t encodedSize = 0;

    uint64_t byteCount() const;
    // The distinct picture names of the ranges, in the order they first appear; the CRC pair is none.
    std::vector<std::string> pictures() const;
    // Whether a range is the CRC pair's, as a plan names it.
    bool writesCrc() const;
};

// Lays the record's old bytes over image, last range first, which undoes its ranges even where they
// overlap; layNewBytes lays its new bytes in writing order.
void layOldBytes(std::vector<uint8_t>& image, const JournalRecord& record);
void layNewBytes(std::vector<uint8_t>& image, const JournalRecord& record);

// The dump's bytes before the journal's first change, for the ranges of the changes it dropped. Its
// ranges hold their bytes as oldBytes; their newBytes stay empty.
struct JournalOriginal {
    std::vector<JournalRecord::Range> ranges;

    bool empty() const { return ranges.empty(); }
    // Its length on disk; 0 when it has no range, for then none is written.
    uint64_t encodedSize() const;
};
// Folds into the original the old bytes of each of the record's ranges that it does not hold whole yet;
// gives whether it took any.
bool foldIntoOriginal(JournalOriginal& original, const JournalRecord& record);
// Lays the original's bytes over image, last range first, so that the range folded in first wins.
void layOriginal(std::vector<uint8_t>& image, const JournalOriginal& original);

// Where the header keeps the offset of the oldest record kept.
inline constexpr uint64_t kJournalStartOffset = 24;
// The header of a journal whose original of originalSize bytes follows it, its records after that.
std::vector<uint8_t> encodeJournalHeader(uint64_t dumpSize, uint64_t originalSize = 0);
std::vector<uint8_t> encodeOriginal(const JournalOriginal& original);
std::vector<uint8_t> encodeRecord(const JournalRecord& record);

// The journal's map of the dump: the whole dump's hash and the hash of every block of kMapBlockSize bytes.
inline constexpr uint64_t kMapBlockSize = 4096;
struct DumpMap {
    Hash128 whole;
    std::vector<uint64_t> blocks;
};
// The map of image; the blocks of now whose hash differs from then's, as indexes.
DumpMap mapOf(std::span<const uint8_t> image);
std::vector<uint32_t> changedBlocks(const DumpMap& then, const DumpMap& now);
// A map of its own, to append after a record.
std::vector<uint8_t> encodeMap(const DumpMap& map);

// A dump's bytes as the writing session holds them, with their map: what a change is laid over and
// journaled from instead of reading the dump again, and what its proof compares the file with.
struct DumpImage {
    std::vector<uint8_t> bytes;
    DumpMap map;
};
// Lays the ranges over the image in their order and brings its map along (remapImage).
void layOverImage(DumpImage& image, std::span<const WriteRange> ranges);
// Brings the image's map up to date once the ranges were laid over its bytes: only the blocks they touch
// are hashed again, and the whole once.
void remapImage(DumpImage& image, std::span<const WriteRange> ranges);
// Brings an image whose bytes and map are the dump as it was seen up to what read(at, out) gives now, a
// chunk at a time: only the blocks that differ are taken in and hashed again, and the whole hash only when
// one did (which it says). The dump must be as long as the image. On an exception the image is in no state
// to use: the caller reads it whole again.
bool refreshImage(DumpImage& image, const std::function<void(uint64_t at, std::span<uint8_t> out)>& read);

// How much of its records a reading of the journal takes in: every record whole, or only the header and
// each record's first bytes, the last record whole.
enum class RecordBytes { WithRanges, HeadsOnly };

struct ParsedJournal {
    enum class Status { Ok, Foreign, Damaged };
    Status status = Status::Ok;
    std::string problem; // why it is foreign or damaged, ready to follow "the journal ... "
    uint32_t version = kJournalFormatVersion;
    // Read only with ranges; originalSize says even without them whether there is one.
    JournalOriginal original;
    uint64_t originalSize = 0;
    std::vector<JournalRecord> records;
    // Where the header says the oldest record kept begins, and the bytes up to the end of the last whole
    // record; a torn last record lies past it.
    uint64_t start = 0;
    uint64_t validLength = 0;
    bool tornTail = false;
    // The torn record's hash of the dump before its change, when its first 64 bytes are there to say it.
    std::optional<Hash128> tornBefore;
    // The bytes from validLength to the end of the file, as a power loss left them; and whether they were
    // found to be what the record of an outside change appended then holds (change/journal_trust.h), which
    // is dropped and the change noticed afresh.
    std::vector<uint8_t> tornBytes;
    bool tornOutside = false;
    // How much of each record was read (see below).
    RecordBytes recordBytes = RecordBytes::WithRanges;
    // The dump as the newest map read describes it; none before version 4. Without ranges, the maps of
    // the records before the last are not read, and the last one's (or a map after it) is the newest.
    std::optional<DumpMap> map;
};
ParsedJournal parseJournal(std::span<const uint8_t> bytes, uint64_t dumpSize);

// Reads up to out.size() bytes at offset at and gives how many it read.
using JournalReader = std::function<size_t(uint64_t at, std::span<uint8_t> out)>;
// With HeadsOnly, only the header and each record's first bytes up to its command's name are read (the
// original not at all, the arguments neither), and only the last record's checksum is checked: what a
// change needs to find its place, without reading megabytes of old changes.
ParsedJournal parseJournal(const JournalReader& read, uint64_t fileSize, uint64_t dumpSize,
                           RecordBytes recordBytes);
// What a reading of HeadsOnly left out, read from the file afterwards: a record whole (false when it no
// longer checks out, r then as it was), and the original (false when it is damaged, which j then says).
bool readRecordWhole(const JournalReader& read, uint64_t dumpSize, uint32_t version, JournalRecord& r);
bool readOriginalWhole(const JournalReader& read, uint64_t dumpSize, ParsedJournal& j);
// Whether the record's bytes in the file (r.encodedSize of them at r.fileOffset) still check out against
// their checksum; bytes then holds them, and is reused from call to call.
bool recordChecksOut(const JournalReader& read, const JournalRecord& r, std::vector<uint8_t>& bytes);

} // namespace x35
