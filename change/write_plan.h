#pragma once

#include "flash/flash_view.h"
#include "flash/full_flash.h"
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

// The seam around a commit. A journal keeps the old bytes (and flushes them) before the first write and
// marks them committed after the sync; a proof reads the new bytes back. An observer that throws stops
// the commit: before the first write, nothing is written. When a write fails part-way, afterFailure may
// put the dump back and says what it did, for the end of the error's line (empty: nothing).
class CommitObserver {
public:
    virtual ~CommitObserver() = default;
    virtual void beforeFirstWrite(FullFlash& flash, const WritePlan& plan) = 0;
    virtual void afterSync(FullFlash& flash, const WritePlan& plan) = 0;
    virtual std::string afterFailure(FullFlash&, const WritePlan&) { return {}; }
};

// What a checked plan changes in the dump as it is now: which of its ranges the commit writes (index for
// index), and the one count that a real run reports after its commit and a dry run instead of it, so that
// the two cannot tell different stories. A range counts only where it changes a byte.
struct PlanChange {
    std::vector<bool> written;
    size_t pictures = 0; // the ranges written other than the CRC pair
    uint64_t bytes = 0;  // their bytes
    bool crc = false;    // the CRC pair is among them
    bool any() const;
};
// Reads only; commitPlan writes exactly what it finds.
PlanChange planChange(const FullFlash& flash, const CheckedPlan& checked);

// Which of a checked plan's ranges the commit wrote, with their count.
using CommitResult = PlanChange;

// Writes a checked plan: one checked write per run of adjacent or overlapping ranges, in file order, then
// one sync. A range that would change no byte of the dump, as the ranges before it leave it, is left out
// (the observer, and so the journal, sees only the others); a plan left empty is no change: it writes
// nothing and calls no observer. A write that fails part-way throws Error(Failed) saying which pictures
// had been written before it.
CommitResult commitPlan(FullFlash& flash, const CheckedPlan& checked, CommitObserver* observer = nullptr);

} // namespace x35

namespace x35 {

// What follows a refusal ("Sorry! ..."): in the window's order the AutoCRC pass still runs; the command
// line promises instead that a refusal writes nothing, not even the CRC pair.
enum class AfterRefusal { WriteNothing, RunCrcPass };

// How a writing command goes about its plan, besides AutoCRC and the dry run.
struct CommitSettings {
    // The window's order: after a refusal ("Sorry! ...") the AutoCRC pass still runs. The command line
    // promises instead that a refusal writes nothing, not even the CRC pair.
    bool crcAfterRefusal = true;
    // Told about the commit (a journal, a read-back proof); none by default.
    CommitObserver* observer = nullptr;
};

// The full pass of "CRC Correct" and crc --fix: the version gate, compute, compare, at most one write-back
// (checked first, flushed to disk) and one verification run: a write plan of the one range of the pair.
CrcOutcome CrcPass(FullFlash& flash, CommitObserver* observer = nullptr);

// The AutoCRC pass run on its own, as after a refusal in the window: its step, a failure included
// (the message is then the step's why), never thrown.
CrcStep runCrcPass(FullFlash& flash, CrcRule rule, CommitObserver* observer = nullptr);

// Records on a refusal's outcome that the dump's stored CRC is stale (crcStale), since a refusal leaves
// it as it was; not when the pair matches or cannot be known.
void noteStaleCrc(CommandOutcome& outcome, const FullFlash& flash);

} // namespace x35
