#pragma once

#include "flash/flash_view.h"
#include "flash/full_flash.h"

#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

// Where the checksum machinery lives in a full flash.
inline constexpr uint64_t kCrcTableOffset = 0x7FE80;   // page 0x21F, offset 0x3E80
inline constexpr uint64_t kCrcTablePageEnd = 0x80000;  // the table must close inside its page
inline constexpr size_t kCrcTableMaxEntries = 48;      // (0x80000 - 0x7FE80) / 8, terminator included
inline constexpr uint64_t kStoredCrcOffset = 0x36FFFC; // page 0x3DB: XorWord, then SumWord
inline constexpr uint64_t kExcludedPairOffset = 0x7FFFC;
inline constexpr uint8_t kFirstCrcVersion = 0x20; // older firmware carries no checksum
// Commands that write pictures run the pass afterwards from this version on, when AutoCRC is ticked.
inline constexpr uint8_t kAutoCrcVersion = 0x14;

// The pair of check words the phone verifies ("CRC").
struct FlashCrc {
    uint16_t XorWord = 0;
    uint16_t SumWord = 0;
    bool operator==(const FlashCrc&) const = default;
};

// One covered range of 16-bit words: start included, end excluded, both file offsets.
struct CrcBlock {
    uint32_t start = 0;
    uint32_t end = 0;
};

struct CrcBlockTable {
    std::vector<CrcBlock> blocks;
};

// Reads and checks the block table: every block even, ordered and inside the file, and the
// terminator within the table's page. Throws Error("CRC block table is damaged: entry K ...").
// Each reads through a view, so a plan's bytes can be laid over the file first.
CrcBlockTable ReadCrcBlockTable(const FlashView& flash);
// The pair the blocks give, with both excluded pairs taken out and the final rotations made.
FlashCrc ComputeFlashCrc(const FlashView& flash, const CrcBlockTable& table);
FlashCrc ReadStoredCrc(const FlashView& flash);
// The four bytes of a pair as the file stores them.
std::vector<uint8_t> crcBytes(const FlashCrc& crc);

// What a check or a pass found: the CRC part of a command's outcome (CrcStep::result, change/outcome.h),
// and what each front end shows of the pair.
struct CrcResult {
    bool gated = false;   // the version byte is below 0x20: nothing computed, nothing to show
    FlashCrc computed;    // as last computed
    FlashCrc stored;      // as last read from the file
    bool wrote = false;   // the computed pair was written over a stale one
    bool matches = false; // stored equals computed at the end
    // Set when the pair still differs after the one write-back: the table does not cover the stored
    // pair, so writing again would only move the target.
    std::string problem;
};

// Computes and compares without writing anything. Over a view with the corrected pair laid over it, it
// is the pass's verification run, done before the pair is written.
CrcResult CheckCrc(const FlashView& flash);
// The pass that "->" and "Insert To Flash" run last (only with AutoCRC ticked and a version, as read when
// the flash was opened, of 0x14 or more) is planned together with their pictures (checkPlan with
// CrcRule::Auto), and runs on its own after a refusal through runCrcPass (change/write_plan.h).
// The message of a pass whose one correction does not read back as matching.
std::string crcStillDiffersMessage(const FlashView& flash);

} // namespace x35
