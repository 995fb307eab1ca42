#pragma once

// The commit of a checked plan, and the seam around it. Only the change room includes this header (and the
// tests of the commit): the commands above it hand their plans to the writing session
// (change/write_session.h), whose observer of the commit journals and proves it.

#include "change/write_plan.h"
#include "flash/full_flash.h"

#include <string>

namespace x35 {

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

// Which of a checked plan's ranges the commit wrote, with their count.
using CommitResult = PlanChange;

// Writes a checked plan: one checked write per run of adjacent or overlapping ranges, in file order, then
// one sync. A range that would change no byte of the dump, as the ranges before it leave it, is left out
// (the observer, and so the journal, sees only the others); a plan left empty is no change: it writes
// nothing and calls no observer. A write that fails part-way throws Error(Failed) saying which pictures
// had been written before it.
CommitResult commitPlan(FullFlash& flash, const CheckedPlan& checked, CommitObserver& observer);

} // namespace x35
