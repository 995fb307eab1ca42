// Recovery: what an interrupted change, undo or redo leaves for the next opening for writing to settle, as
// the dump's bytes say, and what a reading command or a dry run tells of it beforehand.

#include "change/journal.h"
#include "change/journal_detail.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/journal_file.h"
#include "change/outside_changes.h"

#include <algorithm>
#include <optional>
#include <string>

namespace x35 {

using namespace journal_detail;

namespace {

// An operation on the dump as a record in flight describes it: from the state of one side of the record
// (start, whose bytes put the dump back there) to the other's, and the states the record takes when it
// finished or did not.
struct Operation {
    ChangeSide start;
    RecordState done;
    RecordState notDone;
    Hash128 from(const JournalRecord& r) const { return hashOf(r, start); }
    Hash128 to(const JournalRecord& r) const {
        return hashOf(r, start == ChangeSide::Before ? ChangeSide::After : ChangeSide::Before);
    }
};

Operation operationOf(const JournalRecord& r) {
    switch (r.state) {
    case RecordState::Undoing:
        return {ChangeSide::After, RecordState::Undone, RecordState::Committed};
    case RecordState::Redoing:
        return {ChangeSide::Before, RecordState::Committed, RecordState::Undone};
    default:
        return {ChangeSide::Before, RecordState::Committed, RecordState::RolledBack};
    }
}

// What recovery does about an interrupted record, decided from the dump's bytes alone, so that a reading
// command can say beforehand what the next writing command will do.
enum class Settling { KeepWhole, Untouched, PutBack, Finish, Unmatched };

// An undo or redo made around another program's change: its record's hashes are of the whole dump around
// the change when it was made, which the other program's bytes keep the dump out of; the journal's newest
// map is the dump as the step found it (the outside change's row, or the map after the step before).
bool steppedAroundOutside(const ParsedJournal& j, const JournalRecord& r) {
    return (r.state == RecordState::Undoing || r.state == RecordState::Redoing) && j.map &&
           j.map->whole != operationOf(r).from(r);
}

Settling settlingOf(const std::vector<uint8_t>& image, const JournalRecord& r, const ParsedJournal& j,
                    const std::string& name, std::optional<JournalRecord>& finishing,
                    std::vector<uint8_t>& target) {
    const Operation op = operationOf(r);
    const Hash128 now = hashBytes(image);
    if (now == op.to(r))
        return Settling::KeepWhole;
    if (now == op.from(r))
        return Settling::Untouched;
    if (steppedAroundOutside(j, r)) {
        // Around another program's change the step is settled forward: the bytes it started from in its
        // ranges may be that program's (--force), which the journal does not keep and the record's own
        // would write over, while the bytes it ends on are the record's and the CRC pair they need.
        if (now == j.map->whole)
            return Settling::Untouched;
        if (clearOfRecord(image, r, *j.map)) {
            finishing.emplace();
            target = stepAroundTarget(image, r, r.state == RecordState::Redoing, name, *finishing);
            return target == image ? Settling::KeepWhole : Settling::Finish;
        }
        // Or the map is only older than the state the step started from: the steps of an undo of several
        // follow one another, and one may be cut short before the map of the one before it was appended.
        // Then no other program's bytes are in the way, and the step is settled back as any change is.
    }
    // Bytes the change never touched differ too when laying its bytes back does not give the state it
    // started from: this is not the dump the journal was written for (another file copied over its name,
    // or another program's changes).
    std::vector<uint8_t> laid = image;
    layRecordBytes(laid, r, op.start);
    return hashBytes(laid) == op.from(r) ? Settling::PutBack : Settling::Unmatched;
}

constexpr const char* kInNeitherState =
    ", and the flash is neither as it was before it nor as it would be after it (was another file copied "
    "over it?)";

// What recovery does about the change and the bytes it writes back, as a dry run's forecast tells it:
// without a message, since nothing has been done yet.
CommandOutcome foreseen(RecoveryKind kind, uint64_t bytesPutBack = 0) {
    CommandOutcome out;
    out.recovered = kind;
    out.bytesPutBack = bytesPutBack;
    return out;
}

// What recovery did, with its message for the user.
CommandOutcome recovered(RecoveryKind kind, std::string message, uint64_t bytesPutBack = 0) {
    CommandOutcome out = foreseen(kind, bytesPutBack);
    out.messages.push_back(std::move(message));
    return out;
}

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
    j = loadJournal(dump, path, RecordBytes::WithRanges);
    if (j.parsed.status != ParsedJournal::Status::Ok)
        return nullptr;
    return unsettledRecord(j.parsed.records);
}

// What recovery finds before it writes: the journal, its unsettled record (none: nothing to settle) and
// how that is settled. Recovery acts on it and a dry run's forecast tells it, so that the two cannot
// decide apart. Every read comes first: one that fails leaves the dump and the journal as they are.
struct Unsettled {
    LoadedJournal journal;
    const JournalRecord* record = nullptr; // into journal
    Settling settling = Settling::KeepWhole;
    // A step around another program's change: the record with the bytes it ends on, and the dump then,
    // whose map the journal takes once the step is settled.
    std::optional<JournalRecord> finishing;
    std::vector<uint8_t> target;
};

// The state recovery marks the record with once it is settled: done when it was kept whole, not done
// when it was found untouched or put back.
RecordState settledState(const Unsettled& found) {
    const Operation op = operationOf(*found.record);
    return found.settling == Settling::KeepWhole || found.settling == Settling::Finish ? op.done : op.notDone;
}

ChangeSide endOf(const JournalRecord& r) {
    return operationOf(r).start == ChangeSide::Before ? ChangeSide::After : ChangeSide::Before;
}

void findUnsettled(const FullFlash& dump, const std::string& path, Unsettled& found) {
    found.journal = loadJournal(dump, path, RecordBytes::HeadsOnly);
    if (found.journal.exists && found.journal.parsed.status == ParsedJournal::Status::Ok)
        found.record = unsettledWithRanges(found.journal, dump, path);
    // The whole dump is read only for a change to settle: every opening for writing comes here.
    if (found.record)
        found.settling = settlingOf(readWholeDump(dump), *found.record, found.journal.parsed, dump.path(),
                                    found.finishing, found.target);
}

// The same before recovery acts, or its forecast tells: a read that fails says that the dump and the
// journal were left as they are.
void findUnsettledToSettle(const FullFlash& dump, const std::string& path, Unsettled& found) {
    try {
        findUnsettled(dump, path, found);
    } catch (const Error& e) {
        throw keptAsItWas(e);
    }
}

} // namespace

std::string Journal::interruptedNotice() const {
    Unsettled found;
    findUnsettled(m_dump, m_path, found);
    const LoadedJournal& j = found.journal;
    if (!j.exists)
        return {};
    if (j.parsed.status != ParsedJournal::Status::Ok)
        return untrustedNotice(m_path, j.parsed.problem);
    if (!found.record)
        return {};
    const std::string last = interruptedText(*found.record);
    switch (found.settling) {
    case Settling::KeepWhole:
        return last + " after it was written whole; the next command that writes to it keeps it.";
    case Settling::Untouched:
        return last + " before it changed a byte; the flash is as it was before it, and nothing needs "
                      "putting back.";
    case Settling::PutBack:
        return last + "; the next command that writes to it puts the flash back as it was before it.";
    case Settling::Finish:
        return last + " around another program's change; the next command that writes to it finishes it, "
                      "keeping that program's bytes.";
    case Settling::Unmatched:
        break;
    }
    return last + kInNeitherState +
           "; the next command that writes to it leaves the flash untouched, sets its journal aside and "
           "stops.";
}


Journal::Forecast Journal::forecastRecovery() const {
    Unsettled found;
    findUnsettledToSettle(m_dump, m_path, found);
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
        return {foreseen(RecoveryKind::KeptWhole), {}, mark};
    case Settling::Untouched:
        return {foreseen(RecoveryKind::WasUntouched), {}, mark};
    case Settling::Unmatched:
        throw Error(
            interruptedText(r) + kInNeitherState +
                "; the command that writes to it leaves the flash untouched, sets its journal aside and "
                "stops.",
            ErrorKind::Failed);
    case Settling::Finish:
        return {foreseen(RecoveryKind::Finished, found.finishing->byteCount()),
                recordBytesPlan(*found.finishing, endOf(r)), mark};
    case Settling::PutBack:
        break;
    }
    return {foreseen(RecoveryKind::PutBack, r.byteCount()), recordBytesPlan(r, operationOf(r).start), mark};
}

CommandOutcome Journal::recover() {
    FullFlash& dump = pen();
    Unsettled found;
    findUnsettledToSettle(m_dump, m_path, found);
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
        // Around another program's change no record's hash gives the dump's state: its map does.
        if (found.finishing)
            appendMapOf(m_path, m_dump, found.target);
        return recovered(RecoveryKind::KeptWhole, last + " after it was written whole; it was kept.");
    case Settling::Untouched:
        writeRecordState(m_path, r.fileOffset, settledState(found));
        return recovered(RecoveryKind::WasUntouched,
                         last + " before it changed a byte; the flash is as it was before it.");
    case Settling::Unmatched: {
        // Nothing is laid over a dump the journal was not written for.
        const std::string aside = setJournalAside(m_path, ".unmatched");
        throw Error(last + kInNeitherState + "; the flash was left untouched and its journal set aside as " +
                        quoted(aside) + "." + kStoppedText,
                    ErrorKind::Failed);
    }
    case Settling::PutBack:
    case Settling::Finish:
        break;
    }
    const bool finish = found.settling == Settling::Finish;
    RecordWrite how;
    try {
        if (finish)
            commitRecordBytes(dump, *found.finishing, endOf(r), how);
        else
            commitRecordBytes(dump, r, op.start, how);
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
    if (finish) {
        appendMapOf(m_path, m_dump, found.target);
        return recovered(RecoveryKind::Finished,
                         last + " around another program's change; it was finished, and that program's bytes "
                                "kept.",
                         found.finishing->byteCount());
    }
    return recovered(RecoveryKind::PutBack, last + "; the flash was put back as it was before it.",
                     r.byteCount());
}

} // namespace x35
