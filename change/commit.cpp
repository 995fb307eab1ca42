// What a checked plan changes in the dump, and its commit: the one place a plan's bytes are written.
#include "change/commit.h"

#include "change/flash_pen.h"

#include <algorithm>
#include <optional>

namespace x35 {

namespace {

// What had been written when a commit stopped, short enough for one line: a skin writes hundreds of
// pictures, and the first and the last of them say where the dump now stands.
std::string listOf(const std::vector<std::string>& runs) {
    if (runs.empty())
        return "nothing";
    if (runs.size() <= 4) {
        std::string text;
        for (const std::string& r : runs)
            text += (text.empty() ? "" : ", ") + r;
        return text;
    }
    return std::to_string(runs.size()) + " runs of ranges (" + runs.front() + " ... " + runs.back() + ")";
}

// Bytes the dump holds already are no change: a picture rewritten as it is would be reported and
// journaled as written (when only the CRC was stale, say), and a change of nothing at all would drop the
// changes that could be redone. A range that changes nothing where the ranges before it leave the dump
// can go, since laying it changes nothing either. written says, index for index, which ranges stay. None
// when the plan changes no byte at all: ranges that meet can undo each other (a later one putting back
// what an earlier one changed).
// The dump where the plan writes is read a run at a time (one read for a skin's hundreds of pictures
// side by side, not one each) and the ranges kept are laid over a copy of it as they go.
std::optional<WritePlan> changingRanges(const FullFlash& flash, const WritePlan& planned,
                                        std::vector<bool>& written) {
    written.assign(planned.ranges.size(), false);
    const std::vector<RangeRun> runs = runsOf(planned.ranges, RunJoin::Touching);
    std::vector<std::vector<uint8_t>> before, held;
    std::vector<size_t> runOf(planned.ranges.size(), runs.size()); // an empty range is in no run
    for (size_t k = 0; k < runs.size(); ++k) {
        before.push_back(flash.read(runs[k].offset, static_cast<size_t>(runs[k].size())));
        for (const size_t i : runs[k].members)
            runOf[i] = k;
    }
    held = before;
    WritePlan plan;
    for (size_t i = 0; i < planned.ranges.size(); ++i) {
        const WriteRange& r = planned.ranges[i];
        if (runOf[i] == runs.size())
            continue;
        const auto there = held[runOf[i]].begin() + static_cast<std::ptrdiff_t>(r.offset - runs[runOf[i]].offset);
        if (std::equal(r.bytes.begin(), r.bytes.end(), there))
            continue;
        std::copy(r.bytes.begin(), r.bytes.end(), there);
        written[i] = true;
        plan.ranges.push_back(r);
    }
    if (held == before) {
        written.assign(written.size(), false);
        return std::nullopt;
    }
    return plan;
}

// One checked write per run, in file order. A write that fails throws Error(Failed) saying what had been
// written before it, whether the CRC is among it, and what the observer put back.
void writeRuns(FullFlash& flash, const WritePlan& plan, const std::vector<RangeRun>& runs, bool crcPlanned,
               CommitObserver& observer) {
    std::vector<std::string> written;
    bool crcWritten = false;
    for (const RangeRun& run : runs) {
        try {
            FlashPen::write(flash, run.offset, bytesOf(plan.ranges, run));
        } catch (const Error& e) {
            std::string text = std::string(e.what()) + " (" + rangeNames(plan, run) +
                               "). Written before that: " + listOf(written) +
                               (crcPlanned && !crcWritten ? "; the CRC was not updated." : ".");
            if (const std::string putBack = observer.afterFailure(flash, plan); !putBack.empty())
                text += " " + putBack;
            throw Error(text, ErrorKind::Failed);
        }
        for (const size_t i : run.members)
            crcWritten = crcWritten || plan.ranges[i].picture == kCrcRangeName;
        written.push_back(rangeNames(plan, run));
    }
}

// The ranges of the checked plan that change the dump, and the runs they make, with their count: what
// planChange tells and commitPlan writes, found by the same reads. Empty, with nothing counted, when the
// plan changes nothing.
struct ChangingPlan {
    WritePlan plan;
    std::vector<RangeRun> runs; // one write each: the stretches of the file the ranges cover together
};

ChangingPlan changingPlan(const FullFlash& flash, const CheckedPlan& checked, PlanChange& change) {
    std::optional<WritePlan> plan = changingRanges(flash, checked.plan, change.written);
    if (!plan)
        return {};
    ChangingPlan changing{std::move(*plan), {}};
    changing.runs = runsOf(changing.plan.ranges, RunJoin::Touching);
    for (const WriteRange& r : changing.plan.ranges)
        change.add(r.picture, r.bytes.size());
    return changing;
}

} // namespace

bool PlanChange::any() const {
    return std::find(written.begin(), written.end(), true) != written.end();
}

PlanChange planChange(const FullFlash& flash, const CheckedPlan& checked) {
    PlanChange change;
    changingPlan(flash, checked, change);
    return change;
}

CommitResult commitPlan(FullFlash& flash, const CheckedPlan& checked, CommitObserver& observer) {
    CommitResult result;
    const ChangingPlan changing = changingPlan(flash, checked, result);
    if (!result.any())
        return result;
    const WritePlan& plan = changing.plan;
    // Readers beside the writer see the dump before the change or after it, never part of it.
    const FullFlash::ChangeMoment moment(flash);
    observer.beforeFirstWrite(flash, plan);
    writeRuns(flash, plan, changing.runs, checked.crc.result && checked.crc.result->wrote, observer);
    try {
        FlashPen::sync(flash);
    } catch (const Error& e) {
        const std::string putBack = observer.afterFailure(flash, plan);
        throw Error(std::string(e.what()) + (putBack.empty() ? "" : " " + putBack), ErrorKind::Failed);
    }
    observer.afterSync(flash, plan);
    return result;
}

} // namespace x35
