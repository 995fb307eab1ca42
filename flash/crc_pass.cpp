#include "flash/crc_pass.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/le.h"

#include <bit>
#include <cstring>

namespace x35 {

namespace {

constexpr uint32_t kPageSize = 0x4000;
// The fixed places as the phone's paged addresses; they fold onto the offsets in the header.
constexpr uint16_t kVersionPage = 0x1F, kVersionPageOffset = 0x3F50;
constexpr uint16_t kTablePage = 0x21F, kTablePageOffset = 0x3E80;
constexpr uint16_t kExcludedPage = 0x21F, kExcludedPageOffset = 0x3FFC;
constexpr uint16_t kStoredPage = 0x3DB, kStoredPageOffset = 0x3FFC;

[[noreturn]] void damaged(const FlashView& flash, const std::string& what) {
    // Said alike by the commands that only read; a change that meets it adds that nothing was written.
    throw Error("CRC block table is damaged: " + what + " (file " + quoted(flash.path()) + ").");
}

std::string entryText(size_t k) {
    return "entry " + std::to_string(k) + " at " + offsetText(kCrcTableOffset + 8 * k);
}

struct WordTotals {
    uint16_t xorWord = 0;
    uint16_t sumWord = 0;
};

// The one hot loop of the tool. Where the build says the loader can pick one (flash/CMakeLists.txt), it
// also gets an AVX2 version, picked at run time.
#ifdef X35_VECTOR_CLONES_AVX2
#define X35_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define X35_VECTOR_CLONES
#endif

// XOR and sum of the little-endian words in [from, to) of a page buffer; both ends even. The sum is
// kept in 16 bits throughout: carries out of 16 bits never count, so the compiler may add in 16-bit lanes.
X35_VECTOR_CLONES void addWords(const uint8_t* page, uint32_t from, uint32_t to, WordTotals& totals) {
    const uint8_t* words = page + from;
    const uint32_t count = (to - from) / 2;
    uint16_t x = 0;
    uint16_t s = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t w;
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(&w, words + 2 * i, 2);
        else
            w = le16(words + 2 * i);
        x ^= w;
        s = static_cast<uint16_t>(s + w);
    }
    totals.xorWord ^= x;
    totals.sumWord = static_cast<uint16_t>(totals.sumWord + s);
}

// Takes a pair of words out of the totals: whichever value they hold, the result is as if they had
// held 0xFFFF each while covered by a block.
void ExcludeWordPair(WordTotals& totals, uint16_t a, uint16_t b) {
    totals.xorWord ^= static_cast<uint16_t>(a ^ b);
    totals.sumWord = static_cast<uint16_t>(totals.sumWord - a - b - 2);
}

uint16_t rotateLeft2(uint16_t x) {
    return static_cast<uint16_t>((x << 2) | (x >> 14));
}
uint16_t rotateRight3(uint16_t s) {
    return static_cast<uint16_t>((s >> 3) | (s << 13));
}

bool belowCrcVersion(const FlashView& flash) {
    return flash.ReadFlashByte(kVersionPage, kVersionPageOffset) < kFirstCrcVersion;
}

// One run without writing: the gate has passed; fills computed and stored.
void measure(const FlashView& flash, CrcResult& outcome) {
    const CrcBlockTable table = ReadCrcBlockTable(flash);
    outcome.computed = ComputeFlashCrc(flash, table);
    outcome.stored = ReadStoredCrc(flash);
    outcome.matches = outcome.computed == outcome.stored;
}

} // namespace

CrcBlockTable ReadCrcBlockTable(const FlashView& flash) {
    uint8_t raw[kCrcTableMaxEntries * 8];
    flash.readInto(SeekFlash(kTablePage, kTablePageOffset), raw);
    const uint64_t length = flash.size();
    CrcBlockTable table;
    for (size_t k = 0; k < kCrcTableMaxEntries; ++k) {
        const uint8_t* e = raw + 8 * k;
        const uint16_t w0 = le16(e), w1 = le16(e + 2), w2 = le16(e + 4), w3 = le16(e + 6);
        if (w0 == 0xFFFF && w1 == 0xFFFF && w2 == 0xFFFF && w3 == 0xFFFF)
            return table;
        const CrcBlock block{w0 + (uint32_t{w1} << 16), w2 + (uint32_t{w3} << 16)};
        if (block.start % 2 != 0)
            damaged(flash, entryText(k) + " starts at the odd address " + offsetText(block.start));
        if (block.end % 2 != 0)
            damaged(flash, entryText(k) + " ends at the odd address " + offsetText(block.end));
        if (block.end < block.start)
            damaged(flash, entryText(k) + " ends at " + offsetText(block.end) + ", before its start " +
                               offsetText(block.start));
        if (block.end > length)
            damaged(flash, entryText(k) + " ends at " + offsetText(block.end) +
                               ", past the end of the file (" + std::to_string(length) + " bytes)");
        table.blocks.push_back(block);
    }
    damaged(flash, "no terminator (eight bytes FF) among its " + std::to_string(kCrcTableMaxEntries) +
                       " entries from " + offsetText(kCrcTableOffset) + " to the end of its page at " +
                       offsetText(kCrcTablePageEnd - 1));
}

FlashCrc ComputeFlashCrc(const FlashView& flash, const CrcBlockTable& table) {
    std::vector<uint8_t> buffer(kPageSize);
    WordTotals running;
    for (const CrcBlock& block : table.blocks) {
        // Block addresses are file offsets: the pass maps them 0x300 pages up, which the fold takes off
        // again.
        uint32_t page = block.start / kPageSize;
        uint32_t position = block.start % kPageSize;
        const uint32_t endPage = block.end / kPageSize;
        const uint32_t endPosition = block.end % kPageSize;
        WordTotals blockTotals;
        for (; page < endPage; ++page, position = 0) {
            flash.readInto(uint64_t{page} * kPageSize, buffer);
            addWords(buffer.data(), position, kPageSize, blockTotals);
        }
        if (position < endPosition) {
            flash.readInto(uint64_t{page} * kPageSize, buffer);
            addWords(buffer.data(), position, endPosition, blockTotals);
        }
        running.xorWord ^= blockTotals.xorWord;
        running.sumWord = static_cast<uint16_t>(running.sumWord + blockTotals.sumWord);
    }
    ExcludeWordPair(running, flash.ReadFlashWord(kExcludedPage, kExcludedPageOffset),
                    flash.ReadFlashWord(kExcludedPage, kExcludedPageOffset + 2));
    const FlashCrc stored = ReadStoredCrc(flash);
    ExcludeWordPair(running, stored.XorWord, stored.SumWord);
    return {rotateLeft2(running.xorWord), rotateRight3(running.sumWord)};
}

FlashCrc ReadStoredCrc(const FlashView& flash) {
    return {flash.ReadFlashWord(kStoredPage, kStoredPageOffset),
            flash.ReadFlashWord(kStoredPage, kStoredPageOffset + 2)};
}

CrcResult CheckCrc(const FlashView& flash) {
    CrcResult outcome;
    outcome.gated = belowCrcVersion(flash);
    if (!outcome.gated)
        measure(flash, outcome);
    return outcome;
}

std::vector<uint8_t> crcBytes(const FlashCrc& crc) {
    std::vector<uint8_t> bytes(4);
    putLe16(bytes.data(), crc.XorWord);
    putLe16(bytes.data() + 2, crc.SumWord);
    return bytes;
}

std::string crcStillDiffersMessage(const FlashView& flash) {
    return "The CRC of " + quoted(flash.path()) +
           " still differs after it was corrected once: the CRC block table does not cover the stored CRC "
           "at " +
           offsetText(kStoredCrcOffset) + " exactly once. Nothing more was written.";
}

} // namespace x35
