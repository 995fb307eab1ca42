// Recovery, undo and redo: the journal's writes into the dump that follow from a record already on disk.

#include "change/journal.h"
#include "change/journal_detail.h"

#include "base/text_escape.h"
#include "base/error.h"
#include "flash/flash_view.h"
#include "base/hex_text.h"
#include "change/journal_file.h"

namespace x35 {

using namespace journal_detail;

namespace journal_detail {

std::string operationLabel(const JournalRecord& record) {
    const std::string label = changeLabel(changeOf(record));
    if (record.state == RecordState::Undoing)
        return "undo of " + label;
    if (record.state == RecordState::Redoing)
        return "redo of " + label;
    return label;
}

} // namespace journal_detail

namespace {

// An operation on the dump as a record in flight describes it: from one whole-dump state to another,
// with the bytes that lead back, and the states the record takes when it finished or did not.
struct Operation {
    Hash128 from;
    Hash128 to;
    bool backWithOldBytes;
    RecordState done;
    RecordState notDone;
};

Operation operationOf(const JournalRecord& r) {
    switch (r.state) {
    case RecordState::Undoing:
        return {r.after, r.before, false, RecordState::Undone, RecordState::Committed};
    case RecordState::Redoing:
        return {r.before, r.after, true, RecordState::Committed, RecordState::Undone};
    default:
        return {r.before, r.after, true, RecordState::Committed, RecordState::RolledBack};
    }
}

void layBack(std::vector<uint8_t>& image, const JournalRecord& r, bool oldBytes) {
    if (oldBytes)
        layOldBytes(image, r);
    else
        layNewBytes(image, r);
}

} // namespace

namespace {

// What recovery does about an interrupted record, decided from the dump's bytes alone, so that a reading
// command can say beforehand what the next writing command will do.
enum class Settling { KeepWhole, Untouched, PutBack, Unmatched };

Settling settlingOf(const std::vector<uint8_t>& image, const JournalRecord& r) {
    const Operation op = operationOf(r);
    const Hash128 now = hashBytes(image);
    if (now == op.to)
        return Settling::KeepWhole;
    if (now == op.from)
        return Settling::Untouched;
    // Bytes the change never touched differ too when laying its bytes back does not give the state it
    // started from: this is not the dump the journal was written for (another file copied over its name,
    // or another program's changes).
    std::vector<uint8_t> laid = image;
    layBack(laid, r, op.backWithOldBytes);
    return hashBytes(laid) == op.from ? Settling::PutBack : Settling::Unmatched;
}

constexpr const char* kInNeitherState =
    ", and the flash is neither as it was before it nor as it would be after it (was another file copied "
    "over it?)";

std::string interruptedText(const JournalRecord& r) {
    return "The last change to this flash (" + operationLabel(r) + ") was interrupted";
}

// The journal with the unsettled record's ranges read: an interrupted undo or redo may be of an older
// record, whose bytes are not read by a load without ranges. Nullptr when none is unsettled or when the
// journal turns out not to be trusted when read whole (then j says so).
const JournalRecord* unsettledWithRanges(LoadedJournal& j, const FullFlash& dump, const std::string& path) {
    const JournalRecord* pending = unsettledRecord(j.parsed.records);
    if (!pending || pending == &j.parsed.records.back())
        return pending;
    j = loadJournal(dump, path, true);
    if (j.parsed.status != ParsedJournal::Status::Ok)
        return nullptr;
    return unsettledRecord(j.parsed.records);
}

} // namespace

std::string Journal::interruptedNotice() const {
    LoadedJournal j = loadJournal(m_dump, m_path, false);
    if (!j.exists)
        return {};
    const JournalRecord* r = nullptr;
    if (j.parsed.status == ParsedJournal::Status::Ok)
        r = unsettledWithRanges(j, m_dump, m_path); // which may find the journal untrusted when read whole
    if (j.parsed.status != ParsedJournal::Status::Ok)
        return untrustedNotice(m_path, j.parsed.problem);
    if (!r)
        return {};
    const std::string last = interruptedText(*r);
    switch (settlingOf(readWholeDump(m_dump), *r)) {
    case Settling::KeepWhole:
        return last + " after it was written whole; the next command that writes to it keeps it.";
    case Settling::Untouched:
        return last + " before it changed a byte; the flash is as it was before it, and nothing needs "
                      "putting back.";
    case Settling::PutBack:
        return last + "; the next command that writes to it puts the flash back as it was before it.";
    case Settling::Unmatched:
        break;
    }
    return last + kInNeitherState +
           "; the next command that writes to it leaves the flash untouched, sets its journal aside and "
           "stops.";
}

namespace {

// What recovery finds before it writes: the journal, its unsettled record (none: nothing to settle) and
// how that is settled. Recovery acts on it and a dry run's forecast tells it, so that the two cannot
// decide apart. Every read comes first: one that fails leaves the dump and the journal as they are.
struct Unsettled {
    LoadedJournal journal;
    const JournalRecord* record = nullptr; // into journal
    Settling settling = Settling::KeepWhole;
};

// The state recovery marks the record with once it is settled: done when it was kept whole, not done
// when it was found untouched or put back.
RecordState settledState(const Unsettled& found) {
    const Operation op = operationOf(*found.record);
    return found.settling == Settling::KeepWhole ? op.done : op.notDone;
}

void findUnsettled(const FullFlash& dump, const std::string& path, Unsettled& found) {
    try {
        found.journal = loadJournal(dump, path, false);
        if (found.journal.exists && found.journal.parsed.status == ParsedJournal::Status::Ok)
            found.record = unsettledWithRanges(found.journal, dump, path);
        // The whole dump is read only for a change to settle: every opening for writing comes here.
        if (found.record)
            found.settling = settlingOf(readWholeDump(dump), *found.record);
    } catch (const Error& e) {
        throw keptAsItWas(e);
    }
}

} // namespace

Journal::Forecast Journal::forecastRecovery() const {
    Unsettled found;
    findUnsettled(m_dump, m_path, found);
    const LoadedJournal& j = found.journal;
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        throw Error("The journal " + quoted(m_path) + " " + j.parsed.problem +
                        "; a command that writes to the flash sets it aside and stops there, and so does its "
                        "dry run, which sets nothing aside.",
                    ErrorKind::Failed);
    if (!found.record)
        return {};
    const JournalRecord& r = *found.record;
    const Forecast::Mark mark{r.fileOffset, settledState(found)};
    switch (found.settling) {
    case Settling::KeepWhole:
        return {{RecoveryOutcome::Kind::KeptWhole, {}, 0}, {}, mark};
    case Settling::Untouched:
        return {{RecoveryOutcome::Kind::WasUntouched, {}, 0}, {}, mark};
    case Settling::Unmatched:
        throw Error(
            interruptedText(r) + kInNeitherState +
                "; the command that writes to it leaves the flash untouched, sets its journal aside and "
                "stops.",
            ErrorKind::Failed);
    case Settling::PutBack:
        break;
    }
    return {{RecoveryOutcome::Kind::PutBack, {}, r.byteCount()},
            recordBytesPlan(r, operationOf(r).backWithOldBytes),
            mark};
}

RecoveryOutcome Journal::recover() {
    Unsettled found;
    findUnsettled(m_dump, m_path, found);
    const LoadedJournal& j = found.journal;
    if (!j.exists)
        return {};
    if (j.parsed.status != ParsedJournal::Status::Ok)
        throw Error(setAsideAndStop(m_path, j.parsed.status, j.parsed.problem), ErrorKind::Failed);
    if (!found.record)
        return {};
    const JournalRecord& r = *found.record;
    const Operation op = operationOf(r);
    const std::string last = interruptedText(r);

    switch (found.settling) {
    case Settling::KeepWhole:
        writeRecordState(m_path, r.fileOffset, settledState(found));
        return {RecoveryOutcome::Kind::KeptWhole, last + " after it was written whole; it was kept.", 0};
    case Settling::Untouched:
        writeRecordState(m_path, r.fileOffset, settledState(found));
        return {RecoveryOutcome::Kind::WasUntouched,
                last + " before it changed a byte; the flash is as it was before it.", 0};
    case Settling::Unmatched: {
        // Nothing is laid over a dump the journal was not written for.
        const std::string aside = setJournalAside(m_path, ".unmatched");
        throw Error(last + kInNeitherState + "; the flash was left untouched and its journal set aside as " +
                        quoted(aside) + "." + kStoppedText,
                    ErrorKind::Failed);
    }
    case Settling::PutBack:
        break;
    }
    RecordWrite how;
    try {
        commitRecordBytes(m_dump, r, op.backWithOldBytes, how);
    } catch (const Error& e) {
        if (!how.started)
            throw keptAsItWas(e);
        const std::string why = e.what();
        throw Error(why + (why.ends_with('.') ? " " : ". ") +
                        "The journal still holds the change, for the next command that opens the flash for "
                        "writing to settle.",
                    ErrorKind::Failed);
    }
    writeRecordState(m_path, r.fileOffset, settledState(found));
    return {RecoveryOutcome::Kind::PutBack, last + "; the flash was put back as it was before it.",
            r.byteCount()};
}

namespace {

// Why the image is not in the state a step starts from: the first byte of the record's ranges that
// differs, or else that bytes elsewhere do.
std::string difference(const std::vector<uint8_t>& image, const JournalRecord& r, bool expectNew) {
    std::vector<uint8_t> expected = image;
    layBack(expected, r, !expectNew);
    uint64_t count = 0, first = 0;
    std::string picture;
    for (const JournalRecord::Range& range : r.ranges)
        for (uint64_t at = range.offset; at < range.offset + range.newBytes.size(); ++at)
            if (image[at] != expected[at] && count++ == 0) {
                first = at;
                picture = range.picture;
            }
    const std::string state = expectNew ? "after" : "before";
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

} // namespace

namespace {

// "Change 2 stays undone.", "Changes 3 and 2 stay redone.": the steps of a run that failed after them.
std::string staysText(const std::vector<JournalChange>& done, bool back) {
    std::string numbers;
    for (size_t i = 0; i < done.size(); ++i)
        numbers += (i == 0 ? "" : i + 1 == done.size() ? " and " : ", ") + std::to_string(done[i].number);
    return (done.size() == 1 ? "Change " + numbers + " stays " : "Changes " + numbers + " stay ") +
           (back ? "undone." : "redone.");
}

} // namespace

StepOutcome Journal::undo(size_t steps) {
    return step(steps, true);
}

StepOutcome Journal::redo(size_t steps) {
    return step(steps, false);
}

namespace {

// The records that undo (back) or redo takes, in the order it takes them: undo the newest committed
// changes first; redo the undone ones from the oldest up, which is the one undone last.
std::vector<const JournalRecord*> stepOrder(const std::vector<JournalRecord>& records, bool back) {
    std::vector<const JournalRecord*> order;
    if (back) {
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

} // namespace

std::optional<JournalChange> Journal::nextStep(bool back) const {
    const LoadedJournal j = loadJournal(m_dump, m_path, true);
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        throw Error(untrustedNotice(m_path, j.parsed.problem));
    const std::vector<const JournalRecord*> order = stepOrder(j.parsed.records, back);
    if (order.empty())
        return std::nullopt;
    return changeOf(*order.front());
}

StepOutcome Journal::step(size_t steps, bool back) {
    const std::string verb = back ? "undo" : "redo";
    StepOutcome out;
    const auto fail = [&](const std::string& why) {
        out.failed = true;
        out.reason = why;
        return out;
    };
    DumpAndJournal read;
    try {
        read = readDumpAndJournal(m_dump, m_path);
    } catch (const Error& e) {
        return fail(e.what());
    }
    std::vector<uint8_t>& image = read.image;
    const LoadedJournal& j = read.journal;
    const std::vector<JournalRecord>& records = j.parsed.records;
    const auto refuse = [&](const std::string& why) {
        out.refused = true;
        out.reason =
            "Refused to " + verb + " in " + quoted(m_dump.path()) + ": " + why + "; nothing was written.";
        return out;
    };
    if (!j.exists)
        return refuse("it has no journal (" + quoted(m_path) + "), so no change is known");
    // Bytes of old changes are read only here, so this is where their damage comes to light.
    if (j.parsed.status != ParsedJournal::Status::Ok)
        return fail(setAsideAndStop(m_path, j.parsed.status, j.parsed.problem));
    if (const JournalRecord* r = unsettledRecord(records))
        return refuse("its last change (" + operationLabel(*r) +
                      ") was interrupted and has not been put right");

    std::vector<const JournalRecord*> chain = stepOrder(records, back);
    if (steps == 0 || chain.size() < steps)
        return refuse(chain.empty() ? "there is no change to " + verb
                                    : "only " + std::to_string(chain.size()) +
                                          (chain.size() == 1 ? " change" : " changes") + " can be " +
                                          (back ? "undone" : "redone"));
    chain.resize(steps);

    // Every step is checked in memory before the first byte is written.
    Hash128 now = hashBytes(image);
    for (const JournalRecord* r : chain) {
        const std::string which =
            "change " + std::to_string(r->number) + " (" + changeLabel(changeOf(*r)) + ")";
        if (now != (back ? r->after : r->before))
            return refuse(which + ": " + difference(image, *r, back));
        layBack(image, *r, back);
        now = hashBytes(image);
        if (now != (back ? r->before : r->after))
            return refuse(which + ": its bytes would not give the flash its state " +
                          (back ? "before" : "after") + " it");
    }
    // Per step the record says what is in flight before the first byte and what is done after the sync;
    // between the two, the proof reads the step back as every other commit is read back.
    for (const JournalRecord* r : chain) {
        const std::string which = "The " + verb + " of change " + std::to_string(r->number);
        const RecordState inFlight = back ? RecordState::Undoing : RecordState::Redoing;
        const RecordState done = back ? RecordState::Undone : RecordState::Committed;
        const RecordState notDone = back ? RecordState::Committed : RecordState::Undone;
        std::string failure;
        bool unsettled = false;
        RecordWrite how;
        try {
            try {
                commitRecordBytes(m_dump, *r, back, how,
                                  [&] { writeRecordState(m_path, r->fileOffset, inFlight); });
            } catch (const Error& e) {
                if (!how.proofFailed)
                    throw;
                // The step is taken back, so that the record says again what the dump holds in its ranges.
                RecordWrite takingBack;
                commitRecordBytes(m_dump, *r, !back, takingBack);
                writeRecordState(m_path, r->fileOffset, notDone);
                failure =
                    std::string(e.what()) + ". " + which + " was taken back" +
                    (how.outsideChanged ? "; the bytes that changed outside it stay as they are." : ".");
            }
            if (failure.empty())
                writeRecordState(m_path, r->fileOffset, done);
        } catch (const Error& e) {
            if (!how.started) {
                failure = keptAsItWas(e).what();
            } else {
                const std::string why = e.what();
                failure = why + (why.ends_with('.') ? " " : ". ") + which +
                          " is settled by the next command that opens the flash for writing.";
                unsettled = true;
            }
        }
        if (!failure.empty()) {
            // The steps before this one are done and stay so; the caller reports them as done.
            out.failed = true;
            out.unsettled = unsettled;
            out.reason = failure + (out.changes.empty() ? "" : " " + staysText(out.changes, back));
            return out;
        }
        JournalChange change = changeOf(*r);
        change.state = done;
        out.changes.push_back(std::move(change));
    }
    return out;
}

} // namespace x35
