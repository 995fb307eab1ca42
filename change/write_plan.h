#pragma once

#include "flash/flash_view.h"
#include "flash/full_flash.h"
#include "change/change_count.h"
#include "change/outcome.h"

#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

// Every change a command makes to a dump, collected before anything is written: checking, the dry run,
// the CRC the dump will need and the commit all read this one list.
struct WritePlan {
    std::vector<WriteRange> ranges; // in the order they were planned; a later range wins where two overlap

    void add(uint64_t offset, std::vector<uint8_t> bytes, std::string picture);
    bool empty() const { return ranges.empty(); }
    uint64_t byteCount() const;
};

// The pictures of a run of ranges, for messages: "5_wbmp, 6_wbmp", or "1_wbmp ... 508_wbmp, 508 in all".
std::string rangeNames(const WritePlan& plan, const RangeRun& run);

// When the CRC pass runs after a plan.
enum class CrcRule {
    Off,    // AutoCRC unticked, --no-crc
    Auto,   // AutoCRC ticked: from firmware version 0x14 on (as read when the flash was opened)
    Always, // "CRC Correct", crc --fix, "Open Flash"
};

// A plan that passed checkPlan, with the CRC pair it needs, and what the CRC pass will have done.
struct CheckedPlan {
    WritePlan plan;
    CrcStep crc; // Ran (result->wrote: the pair is among the ranges), Skipped (why), or Failed (why)
};

// Checks a plan against the dump and writes nothing:
// - every range lies inside the file (a dump is never made longer) and below this process's file-size
//   limit;
// - the disk can take the ranges: they are reserved with fallocate(FALLOC_FL_KEEP_SIZE), so a sparse
//   dump on a full disk refuses before the first byte (file systems without it are trusted);
// - when the rule lets the CRC pass run, the block table as it will be after the writes is sound, and
//   the CRC that the dump will then need is computed over the plan's bytes laid over the file; when it
//   differs from the stored pair, the pair joins the plan (and is checked like the rest).
// Throws Error (with its kind) naming the file, the range and the picture it belongs to.
CheckedPlan checkPlan(const FullFlash& flash, WritePlan plan, CrcRule rule);

// What a checked plan changes in the dump as it is now: which of its ranges the commit writes (index for
// index), and the one count that a real run reports after its commit and a dry run instead of it, so that
// the two cannot tell different stories. A range counts only where it changes a byte.
struct PlanChange : ChangeCount {
    std::vector<bool> written;
    bool any() const;
};
// Reads only; the commit (change/commit.h) writes exactly what it finds.
PlanChange planChange(const FullFlash& flash, const CheckedPlan& checked);

} // namespace x35

namespace x35 {

// What follows a refusal ("Sorry! ..."): in the window's order the AutoCRC pass still runs; the command
// line promises instead that a refusal writes nothing, not even the CRC pair.
enum class AfterRefusal { WriteNothing, RunCrcPass };

// Records on a refusal's outcome that the dump's stored CRC is stale (crcStale), since a refusal leaves
// it as it was; not when the pair matches or cannot be known.
void noteStaleCrc(CommandOutcome& outcome, const FullFlash& flash);

} // namespace x35
