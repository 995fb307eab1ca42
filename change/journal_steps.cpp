// Undo and redo: the journal's steps back and forward again through the changes it keeps, each checked in
// memory first and written as a journaled change.

#include "change/journal.h"
#include "change/journal_detail.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/text_escape.h"
#include "change/journal_file.h"
#include "change/outside_changes.h"
#include "flash/flash_view.h"

#include <optional>
#include <string>

namespace x35 {

using namespace journal_detail;

namespace {

ChangeSide startOf(StepDirection direction) {
    return direction == StepDirection::Back ? ChangeSide::After : ChangeSide::Before;
}
ChangeSide targetOf(StepDirection direction) {
    return direction == StepDirection::Back ? ChangeSide::Before : ChangeSide::After;
}
const char* sideName(ChangeSide side) {
    return side == ChangeSide::Before ? "before" : "after";
}
const char* verbOf(StepDirection direction) {
    return direction == StepDirection::Back ? "undo" : "redo";
}

// The states a step's record takes: while its bytes are being written, once they are, and when the step
// is taken back.
struct StepStates {
    RecordState inFlight, done, notDone;
};
StepStates statesOf(StepDirection direction) {
    if (direction == StepDirection::Back)
        return {RecordState::Undoing, RecordState::Undone, RecordState::Committed};
    return {RecordState::Redoing, RecordState::Committed, RecordState::Undone};
}

// Why the image is not in the state of the record's side expected: the first byte of the record's ranges
// that differs, or else that bytes elsewhere do.
std::string difference(const std::vector<uint8_t>& image, const JournalRecord& r, ChangeSide expected) {
    std::vector<uint8_t> laid = image;
    layRecordBytes(laid, r, expected);
    uint64_t count = 0, first = 0;
    std::string picture;
    for (const JournalRecord::Range& range : r.ranges)
        for (uint64_t at = range.offset; at < range.offset + range.newBytes.size(); ++at)
            if (image[at] != laid[at] && count++ == 0) {
                first = at;
                picture = range.picture;
            }
    const std::string state = sideName(expected);
    if (count == 0)
        return "bytes outside its ranges are not as they were " + state +
               " it (another program changed the flash since)";
    // A range's own name says it is a picture when it is not a bare "5_wbmp".
    const bool named = picture == kCrcRangeName || picture.starts_with("skin section ") ||
                       picture.starts_with("the picture at ");
    return "the flash differs from its state " + state + " it at " + offsetText(first) +
           (picture.empty() ? ""
            : named         ? " (" + escapedText(picture) + ")"
                            : " (picture " + escapedText(picture) + ")") +
           ", " + std::to_string(count) + " bytes of its ranges in all";
}

// "Change 2 stays undone.", "Changes 3 and 2 stay redone.": the steps of a run that failed after them.
std::string staysText(const std::vector<JournalChange>& done, StepDirection direction) {
    std::string numbers;
    for (size_t i = 0; i < done.size(); ++i)
        numbers += (i == 0 ? "" : i + 1 == done.size() ? " and " : ", ") + std::to_string(done[i].number);
    return (done.size() == 1 ? "Change " + numbers + " stays " : "Changes " + numbers + " stay ") +
           (direction == StepDirection::Back ? "undone." : "redone.");
}

CommandOutcome refusedStep(const FullFlash& dump, StepDirection direction, const std::string& why) {
    CommandOutcome out;
    out.stop(ErrorKind::Refused, std::string("Refused to ") + verbOf(direction) + " in " +
                                     quoted(dump.path()) + ": " + why + "; nothing was written.");
    return out;
}

CommandOutcome failedStep(std::string why) {
    CommandOutcome out;
    out.stop(ErrorKind::Failed, std::move(why));
    return out;
}

// What ends a step before it chooses its records, from the journal read for it: there is none, it cannot
// be trusted (it is set aside and the step fails), or its last change was interrupted. None when the
// journal can be stepped through.
std::optional<CommandOutcome> noStepIn(const FullFlash& dump, const std::string& path, const LoadedJournal& j,
                                       StepDirection direction) {
    if (!j.exists)
        return refusedStep(dump, direction,
                           "it has no journal (" + quoted(path) + "), so no change is known");
    // Bytes of old changes are read only here, so this is where their damage comes to light.
    if (j.parsed.status != ParsedJournal::Status::Ok)
        return failedStep(setAsideAndStop(path, j.parsed.status, j.parsed.problem));
    if (const JournalRecord* r = unsettledRecord(j.parsed.records))
        return refusedStep(dump, direction,
                           "its last change (" + operationLabel(*r) +
                               ") was interrupted and has not been put right");
    return std::nullopt;
}

// Why steps steps cannot be taken when available changes can be; empty when they can.
std::string whyNotSoMany(size_t available, size_t steps, StepDirection direction) {
    if (steps > 0 && steps <= available)
        return {};
    if (available == 0)
        return std::string("there is no change to ") + verbOf(direction);
    return "only " + std::to_string(available) + (available == 1 ? " change" : " changes") + " can be " +
           (direction == StepDirection::Back ? "undone" : "redone");
}

// Why the steps would not take the dump from state to state, found in memory before the first byte is
// written, with image laid over step by step; empty when every step would.
std::string whyStepsFail(std::vector<uint8_t>& image, const std::vector<const JournalRecord*>& chain,
                         StepDirection direction) {
    const StepWalk walk = walkSteps(image, chain, direction);
    if (!walk.stopped)
        return {};
    const JournalRecord& r = *walk.stopped;
    const std::string which = changeName(r);
    if (walk.startDiffers)
        return which + ": " + difference(image, r, startOf(direction));
    return which + ": its bytes would not give the flash its state " + sideName(targetOf(direction)) + " it";
}

// One step as a journaled write: the record says what is in flight before the first byte and what is done
// after the sync; between the two, the proof reads the step back as every other commit is read back.
// Empty when the step was done; else what became of it, and unsettled says whether part of it may be left
// in the dump for the next opening for writing to settle.
std::string takeStep(FullFlash& dump, const std::string& path, const JournalRecord& r,
                     StepDirection direction, bool& unsettled) {
    const std::string which = stepName(r, direction);
    const StepStates states = statesOf(direction);
    RecordWrite how;
    try {
        try {
            commitRecordBytes(dump, r, targetOf(direction), how,
                              [&] { writeRecordState(path, r.fileOffset, states.inFlight); });
        } catch (const Error& e) {
            if (!how.proofFailed)
                throw;
            // The step is taken back, so that the record says again what the dump holds in its ranges.
            RecordWrite takingBack;
            commitRecordBytes(dump, r, startOf(direction), takingBack);
            writeRecordState(path, r.fileOffset, states.notDone);
            return std::string(e.what()) + ". " + which + " was taken back" +
                   (how.outsideChanged ? "; the bytes that changed outside it stay as they are." : ".");
        }
        writeRecordState(path, r.fileOffset, states.done);
        return {};
    } catch (const Error& e) {
        if (!how.started)
            return keptAsItWas(e).what();
        unsettled = true;
        const std::string why = e.what();
        return why + (why.ends_with('.') ? " " : ". ") + which +
               " is settled by the next command that opens the flash for writing.";
    }
}

// The steps, checked already, one after the other; a step that fails ends the run, and the steps before
// it are done and stay so (the caller reports them as done).
CommandOutcome takeSteps(FullFlash& dump, const std::string& path,
                         const std::vector<const JournalRecord*>& chain, StepDirection direction) {
    CommandOutcome out;
    for (const JournalRecord* r : chain) {
        bool unsettled = false;
        if (const std::string failure = takeStep(dump, path, *r, direction, unsettled); !failure.empty()) {
            out.unsettled = unsettled;
            out.stop(ErrorKind::Failed,
                     failure + (out.stepped.empty() ? "" : " " + staysText(out.stepped, direction)));
            return out;
        }
        JournalChange change = changeOf(*r);
        change.state = statesOf(direction).done;
        out.stepped.push_back(std::move(change));
    }
    return out;
}

} // namespace

namespace journal_detail {

std::vector<const JournalRecord*> stepOrder(const std::vector<JournalRecord>& records,
                                            StepDirection direction) {
    std::vector<const JournalRecord*> order;
    if (direction == StepDirection::Back) {
        for (auto r = records.rbegin(); r != records.rend(); ++r)
            if (r->state == RecordState::Committed)
                order.push_back(&*r);
    } else {
        for (const JournalRecord& r : records)
            if (r.state == RecordState::Undone)
                order.push_back(&r);
    }
    return order;
}

StepWalk walkSteps(std::vector<uint8_t>& image, const std::vector<const JournalRecord*>& chain,
                   StepDirection direction) {
    Hash128 now = hashBytes(image);
    for (const JournalRecord* r : chain) {
        if (now != hashOf(*r, startOf(direction)))
            return {r, true};
        layRecordBytes(image, *r, targetOf(direction));
        now = hashBytes(image);
        if (now != hashOf(*r, targetOf(direction)))
            return {r, false};
    }
    return {};
}

} // namespace journal_detail

CommandOutcome Journal::undo(size_t steps, Overlap overlap) {
    return step(steps, StepDirection::Back, overlap);
}

CommandOutcome Journal::redo(size_t steps, Overlap overlap) {
    return step(steps, StepDirection::Forward, overlap);
}

std::optional<JournalChange> Journal::nextStep(StepDirection direction) const {
    const LoadedJournal j = loadJournal(m_dump, m_path, RecordBytes::WithRanges);
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        throw Error(untrustedNotice(m_path, j.parsed.problem));
    const std::vector<const JournalRecord*> order = stepOrder(j.parsed.records, direction);
    if (order.empty())
        return std::nullopt;
    return changeOf(*order.front());
}

Journal::Steps Journal::planSteps(size_t steps, StepDirection direction, Overlap overlap,
                                  const std::vector<uint8_t>* image) {
    Steps planned;
    DumpAndJournal read;
    try {
        read = readDumpAndJournal(m_dump, m_path, image);
    } catch (const Error& e) {
        planned.stopped = failedStep(e.what());
        return planned;
    }
    if (std::optional<CommandOutcome> none = noStepIn(m_dump, m_path, read.journal, direction)) {
        planned.stopped = *none;
        return planned;
    }
    std::vector<const JournalRecord*> chain = stepOrder(read.journal.parsed.records, direction);
    if (const std::string why = whyNotSoMany(chain.size(), steps, direction); !why.empty()) {
        planned.stopped = refusedStep(m_dump, direction, why);
        return planned;
    }
    chain.resize(steps);
    // Every step is checked in memory before the first byte is written.
    // One copy of the dump is walked; the one read (or handed in) stays as the dump is now.
    std::vector<uint8_t> walked = read.image();
    const std::string why = whyStepsFail(walked, chain, direction);
    if (why.empty()) {
        for (const JournalRecord* r : chain)
            planned.steps.push_back({*r, recordBytesPlan(*r, targetOf(direction))});
        return planned;
    }
    // Outside-change hook: another program wrote since, and the steps keep its bytes.
    if (!stepsAroundOutside(read.journal.parsed, read.image())) {
        planned.stopped = refusedStep(m_dump, direction, why);
        return planned;
    }
    // The walk starts again from the dump as it is, in the copy's own memory.
    walked.assign(read.image().begin(), read.image().end());
    StepsAround around = planStepsAround(m_dump, read.journal.parsed, walked, chain, direction, overlap);
    if (!around.refusal.empty()) {
        planned.stopped = refusedStep(m_dump, direction, around.refusal);
        return planned;
    }
    for (JournalRecord& r : around.steps) {
        WritePlan plan = recordBytesPlan(r, targetOf(direction));
        planned.steps.push_back({std::move(r), std::move(plan)});
    }
    planned.said = std::move(around.said);
    return planned;
}

std::string stepName(const JournalRecord& record, StepDirection direction) {
    return std::string("The ") + verbOf(direction) + " of change " + std::to_string(record.number);
}

std::string stepsStayText(const std::vector<JournalChange>& done, StepDirection direction) {
    return staysText(done, direction);
}

JournalChange steppedChange(const JournalRecord& record, StepDirection direction) {
    JournalChange change = changeOf(record);
    change.state = statesOf(direction).done;
    return change;
}

CommandOutcome Journal::step(size_t steps, StepDirection direction, Overlap overlap) {
    FullFlash& dump = pen();
    Steps planned = planSteps(steps, direction, overlap);
    if (!planned.stopped.done())
        return planned.stopped;
    std::vector<const JournalRecord*> chain;
    for (const Step& s : planned.steps)
        chain.push_back(&s.record);
    CommandOutcome out = takeSteps(dump, m_path, chain, direction);
    if (!out.failed())
        out.messages.insert(out.messages.end(), planned.said.begin(), planned.said.end());
    return out;
}

} // namespace x35
