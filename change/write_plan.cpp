#include "change/write_plan.h"

#include "base/hex_text.h"

#include <algorithm>

namespace x35 {

namespace {

std::string namesOf(const WritePlan& plan, const RangeRun& run) {
    std::vector<std::string> names;
    for (const size_t i : run.members)
        if (std::find(names.begin(), names.end(), plan.ranges[i].picture) == names.end())
            names.push_back(plan.ranges[i].picture);
    std::string text;
    if (names.size() > 4)
        return names.front() + " ... " + names.back() + ", " + std::to_string(names.size()) + " in all";
    for (const std::string& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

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

void checkRange(const FullFlash& flash, const WriteRange& r) {
    try {
        flash.checkWritable(r.offset, r.bytes.size());
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + " (" + r.picture + "). Nothing was written.", e.kind());
    }
}

// A block table that stops the check stops the change before its first write, and says so.
CrcOutcome checkedBeforeWriting(const FlashView& view) {
    try {
        return CheckCrc(view);
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + " Nothing was written.", e.kind());
    }
}

// The CRC pass of the plan, over the file with the plan's bytes laid over it: the same gate, the same
// computation and the same one verification run as the pass over the file, done before any write.
CrcStep planCrc(const FullFlash& flash, WritePlan& plan, CrcRule rule) {
    const std::string version = "0x" + hexText(flash.FirmwareVersion(), 2);
    if (rule == CrcRule::Off)
        return CrcStep::skipped(CrcStep::Skip::AutoCrcOff, "AutoCRC is off");
    if (rule == CrcRule::Auto && flash.FirmwareVersion() < kAutoCrcVersion)
        return CrcStep::skipped(CrcStep::Skip::BelowAutoCrcVersion,
                                "firmware version " + version + " is below 0x" + hexText(kAutoCrcVersion, 2));
    CrcOutcome outcome = checkedBeforeWriting(FlashView(flash, plan.ranges));
    if (outcome.gated)
        return CrcStep::skipped(CrcStep::Skip::NoCrc, "firmware version " + version + " carries no CRC",
                                outcome);
    if (outcome.matches)
        return CrcStep::ran(outcome);
    plan.add(kStoredCrcOffset, crcBytes(outcome.computed), kCrcRangeName);
    outcome.wrote = true;
    const CrcOutcome verified = CheckCrc(FlashView(flash, plan.ranges));
    if (verified.gated)
        return CrcStep::ran(outcome);
    outcome.computed = verified.computed;
    outcome.stored = verified.stored;
    outcome.matches = verified.matches;
    if (!outcome.matches) {
        // As the phone would check it: when the table does not cover the stored pair exactly once,
        // each correction would change the next result, so one is all the pass writes.
        outcome.problem = crcStillDiffersMessage(flash);
        return CrcStep::failed(outcome.problem, outcome);
    }
    return CrcStep::ran(outcome);
}

} // namespace

void WritePlan::add(uint64_t offset, std::vector<uint8_t> bytes, std::string picture) {
    ranges.push_back(WriteRange{offset, std::move(bytes), std::move(picture)});
}

uint64_t WritePlan::byteCount() const {
    uint64_t total = 0;
    for (const WriteRange& r : ranges)
        total += r.bytes.size();
    return total;
}

CheckedPlan checkPlan(const FullFlash& flash, WritePlan plan, CrcRule rule) {
    // The cheap checks first; the CRC reads the whole dump.
    for (const WriteRange& r : plan.ranges)
        checkRange(flash, r);
    CheckedPlan checked;
    checked.crc = planCrc(flash, plan, rule);
    if (checked.crc.result && checked.crc.result->wrote)
        checkRange(flash, plan.ranges.back());
    for (const RangeRun& run : runsOf(plan.ranges, RunJoin::Touching)) {
        try {
            flash.reserve(run.offset, run.size());
        } catch (const Error& e) {
            throw Error(std::string(e.what()) + " (" + namesOf(plan, run) + "). Nothing was written.",
                        e.kind());
        }
    }
    checked.plan = std::move(plan);
    return checked;
}

bool PlanChange::any() const {
    return std::find(written.begin(), written.end(), true) != written.end();
}

namespace {

// Bytes the dump holds already are no change: a picture rewritten as it is would be reported and
// journaled as written (when only the CRC was stale, say), and a change of nothing at all would drop the
// changes that could be redone. A range that changes nothing where the ranges before it leave the dump
// can go, since laying it changes nothing either. written says, index for index, which ranges stay.
WritePlan changingRanges(const FullFlash& flash, const WritePlan& planned, std::vector<bool>& written) {
    written.assign(planned.ranges.size(), false);
    WritePlan plan;
    for (size_t i = 0; i < planned.ranges.size(); ++i) {
        const WriteRange& r = planned.ranges[i];
        std::vector<uint8_t> now(r.bytes.size());
        FlashView(flash, plan.ranges).readInto(r.offset, now);
        if (now == r.bytes)
            continue;
        written[i] = true;
        plan.ranges.push_back(r);
    }
    return plan;
}

// Whether the runs change the dump at all. A range kept alone in its run differs from the dump, as
// changingRanges found; only ranges that meet can undo each other (a later one putting back what an
// earlier one changed) and change nothing.
bool changesTheDump(const FullFlash& flash, const WritePlan& plan, const std::vector<RangeRun>& runs) {
    return std::any_of(runs.begin(), runs.end(), [&](const RangeRun& run) {
        return run.members.size() == 1 || flash.read(run.offset, run.size()) != bytesOf(plan.ranges, run);
    });
}

// One checked write per run, in file order. A write that fails throws Error(Failed) saying what had been
// written before it, whether the CRC is among it, and what the observer put back.
void writeRuns(FullFlash& flash, const WritePlan& plan, const std::vector<RangeRun>& runs, bool crcPlanned,
               CommitObserver* observer) {
    std::vector<std::string> written;
    bool crcWritten = false;
    for (const RangeRun& run : runs) {
        try {
            flash.write(run.offset, bytesOf(plan.ranges, run));
        } catch (const Error& e) {
            std::string text = std::string(e.what()) + " (" + namesOf(plan, run) +
                               "). Written before that: " + listOf(written) +
                               (crcPlanned && !crcWritten ? "; the CRC was not updated." : ".");
            if (observer)
                if (const std::string putBack = observer->afterFailure(flash, plan); !putBack.empty())
                    text += " " + putBack;
            throw Error(text, ErrorKind::Failed);
        }
        for (const size_t i : run.members)
            crcWritten = crcWritten || plan.ranges[i].picture == kCrcRangeName;
        written.push_back(namesOf(plan, run));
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
    ChangingPlan changing{changingRanges(flash, checked.plan, change.written), {}};
    const WritePlan& plan = changing.plan;
    changing.runs = runsOf(plan.ranges, RunJoin::Touching);
    if (!changesTheDump(flash, plan, changing.runs)) {
        change.written.assign(change.written.size(), false);
        return {};
    }
    for (const WriteRange& r : plan.ranges) {
        if (r.picture == kCrcRangeName) {
            change.crc = true;
            continue;
        }
        ++change.pictures;
        change.bytes += r.bytes.size();
    }
    return changing;
}

} // namespace

PlanChange planChange(const FullFlash& flash, const CheckedPlan& checked) {
    PlanChange change;
    changingPlan(flash, checked, change);
    return change;
}

CommitResult commitPlan(FullFlash& flash, const CheckedPlan& checked, CommitObserver* observer) {
    CommitResult result;
    const ChangingPlan changing = changingPlan(flash, checked, result);
    if (!result.any())
        return result;
    const WritePlan& plan = changing.plan;
    // Readers beside the writer see the dump before the change or after it, never part of it.
    const FullFlash::ChangeMoment moment(flash);
    if (observer)
        observer->beforeFirstWrite(flash, plan);
    writeRuns(flash, plan, changing.runs, checked.crc.result && checked.crc.result->wrote, observer);
    try {
        flash.sync();
    } catch (const Error& e) {
        const std::string putBack = observer ? observer->afterFailure(flash, plan) : std::string();
        throw Error(std::string(e.what()) + (putBack.empty() ? "" : " " + putBack), ErrorKind::Failed);
    }
    if (observer)
        observer->afterSync(flash, plan);
    return result;
}

} // namespace x35

namespace x35 {

CrcOutcome CrcPass(FullFlash& flash, CommitObserver* observer) {
    const CheckedPlan checked = checkPlan(flash, WritePlan{}, CrcRule::Always);
    commitPlan(flash, checked, observer);
    return *checked.crc.result;
}

CrcStep runCrcPass(FullFlash& flash, CrcRule rule, CommitObserver* observer) {
    try {
        const CheckedPlan checked = checkPlan(flash, WritePlan{}, rule);
        commitPlan(flash, checked, observer);
        return checked.crc;
    } catch (const Error& e) {
        return CrcStep::failed(std::string("The CRC was not updated: ") + e.what());
    }
}

void noteStaleCrc(CommandOutcome& outcome, const FullFlash& flash) {
    try {
        const CrcOutcome now = CheckCrc(flash);
        outcome.crcStale = !now.gated && !now.matches;
    } catch (const Error&) {
        // A damaged block table: the refusal stands on its own, and "crc" says what is wrong.
        outcome.crcStale = false;
    }
}

} // namespace x35
