#include "change/write_plan.h"


#include "base/hex_text.h"

#include <algorithm>

namespace x35 {

std::string rangeNames(const WritePlan& plan, const RangeRun& run) {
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

namespace {

void checkRange(const FullFlash& flash, const WriteRange& r) {
    try {
        flash.checkWritable(r.offset, r.bytes.size());
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + " (" + r.picture + "). Nothing was written.", e.kind());
    }
}

// A block table that stops the check stops the change before its first write, and says so.
CrcResult checkedBeforeWriting(const FlashView& view) {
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
    CrcResult outcome = checkedBeforeWriting(FlashView(flash, plan.ranges));
    if (outcome.gated)
        return CrcStep::skipped(CrcStep::Skip::NoCrc, "firmware version " + version + " carries no CRC",
                                outcome);
    if (outcome.matches)
        return CrcStep::ran(outcome);
    plan.add(kStoredCrcOffset, crcBytes(outcome.computed), kCrcRangeName);
    outcome.wrote = true;
    const CrcResult verified = CheckCrc(FlashView(flash, plan.ranges));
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
    if (const WriteRange* farthest = farthestReaching(plan.ranges))
        checkRange(flash, *farthest);
    CheckedPlan checked;
    checked.crc = planCrc(flash, plan, rule);
    if (checked.crc.result && checked.crc.result->wrote)
        checkRange(flash, plan.ranges.back());
    for (const RangeRun& run : runsOf(plan.ranges, RunJoin::Touching)) {
        try {
            flash.reserve(run.offset, run.size());
        } catch (const Error& e) {
            throw Error(std::string(e.what()) + " (" + rangeNames(plan, run) + "). Nothing was written.",
                        e.kind());
        }
    }
    checked.plan = std::move(plan);
    return checked;
}


} // namespace x35

namespace x35 {

void noteStaleCrc(CommandOutcome& outcome, const FullFlash& flash) {
    try {
        const CrcResult now = CheckCrc(flash);
        outcome.crcStale = !now.gated && !now.matches;
    } catch (const Error&) {
        // A damaged block table: the refusal stands on its own, and "crc" says what is wrong.
        outcome.crcStale = false;
    }
}

} // namespace x35
