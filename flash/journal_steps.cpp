// Recovery, undo and redo: the journal's writes into the dump that follow from a record already on disk.

#include "flash/journal_steps.h"

#include "flash/error.h"
#include "flash/hex_text.h"
#include "flash/journal_file.h"
#include "flash/write_proof.h"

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
// journal turns out damaged (then j says so).
const JournalRecord* unsettledWithRanges(LoadedJournal& j, const std::string& path, uint64_t dumpSize) {
    const JournalRecord* pending = unsettledRecord(j.parsed.records);
    if (!pending || pending == &j.parsed.records.back())
        return pending;
    j = loadJournal(path, dumpSize, true);
    if (j.parsed.status != ParsedJournal::Status::Ok)
        return nullptr;
    return unsettledRecord(j.parsed.records);
}

} // namespace

std::string Journal::interruptedNotice() const {
    LoadedJournal j = loadJournal(m_path, m_dump.size(), false);
    if (!j.exists || j.parsed.status != ParsedJournal::Status::Ok || !unsettledRecord(j.parsed.records))
        return {};
    const JournalRecord* r = unsettledWithRanges(j, m_path, m_dump.size());
    if (!r)
        return "The last change to this flash was interrupted, and its journal " + j.parsed.problem +
               "; the next command that writes to it sets the journal aside and leaves the flash as it is.";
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

RecoveryOutcome Journal::recover() {
    LoadedJournal j = loadJournal(m_path, m_dump.size(), false);
    if (!j.exists)
        return {};
    const auto setAside = [&] {
        const std::string aside = setJournalAside(m_path, setAsideSuffix(j.parsed.status));
        return RecoveryOutcome{RecoveryOutcome::Kind::JournalSetAside,
                               "The journal " + quoted(m_path) + " " + j.parsed.problem +
                                   "; it was set aside as " + quoted(aside) +
                                   ", and the flash was left as it is.",
                               0};
    };
    if (j.parsed.status != ParsedJournal::Status::Ok)
        return setAside();
    if (!unsettledRecord(j.parsed.records))
        return {};
    const JournalRecord* pending = unsettledWithRanges(j, m_path, m_dump.size());
    if (!pending)
        return setAside();
    // The whole dump is read only for a change to settle: every opening for writing comes here.
    const std::vector<uint8_t> image = readWholeDump(m_dump);
    const JournalRecord& r = *pending;
    const Operation op = operationOf(r);
    const std::string last = interruptedText(r);

    switch (settlingOf(image, r)) {
    case Settling::KeepWhole:
        writeRecordState(m_path, r.fileOffset, op.done);
        return {RecoveryOutcome::Kind::KeptWhole, last + " after it was written whole; it was kept.", 0};
    case Settling::Untouched:
        writeRecordState(m_path, r.fileOffset, op.notDone);
        return {RecoveryOutcome::Kind::WasUntouched,
                last + " before it changed a byte; the flash is as it was before it.", 0};
    case Settling::Unmatched: {
        // Nothing is laid over a dump the journal was not written for.
        const std::string aside = setJournalAside(m_path, ".unmatched");
        return {RecoveryOutcome::Kind::Unmatched,
                last + kInNeitherState + "; the flash was left untouched and its journal set aside as " +
                    quoted(aside) + ".",
                0};
    }
    case Settling::PutBack:
        break;
    }
    writeBytes(m_dump, r, op.backWithOldBytes);
    writeRecordState(m_path, r.fileOffset, op.notDone);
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
    return "the flash differs from its state " + state + " it at " + offsetText(first) +
           (picture.empty()            ? ""
            : picture == kCrcRangeName ? " (" + picture + ")"
                                       : " (picture " + picture + ")") +
           ", " + std::to_string(count) + " bytes of its ranges in all";
}

// The ranges of a step in the order writeBytes writes them.
std::vector<WriteRange> rangesWritten(const JournalRecord& r, bool oldBytes) {
    std::vector<WriteRange> ranges;
    if (oldBytes)
        for (auto x = r.ranges.rbegin(); x != r.ranges.rend(); ++x)
            ranges.push_back({x->offset, x->oldBytes, x->picture});
    else
        for (const JournalRecord::Range& x : r.ranges)
            ranges.push_back({x.offset, x.newBytes, x.picture});
    return ranges;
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
    const LoadedJournal j = loadJournal(m_path, m_dump.size(), true);
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        throw Error("The journal " + quoted(m_path) + " " + j.parsed.problem + ".");
    const std::vector<const JournalRecord*> order = stepOrder(j.parsed.records, back);
    if (order.empty())
        return std::nullopt;
    return changeOf(*order.front());
}

StepOutcome Journal::step(size_t steps, bool back) {
    const std::string verb = back ? "undo" : "redo";
    std::vector<uint8_t> image = readWholeDump(m_dump);
    const LoadedJournal j = loadJournal(m_path, image.size(), true);
    const std::vector<JournalRecord>& records = j.parsed.records;
    StepOutcome out;
    const auto refuse = [&](const std::string& why) {
        out.refused = true;
        out.reason =
            "Refused to " + verb + " in " + quoted(m_dump.path()) + ": " + why + "; nothing was written.";
        return out;
    };
    if (!j.exists)
        return refuse("it has no journal (" + quoted(m_path) + "), so no change is known");
    if (j.parsed.status != ParsedJournal::Status::Ok) {
        // Bytes of old changes are read only here, so this is where their damage comes to light.
        const std::string aside = setJournalAside(m_path, setAsideSuffix(j.parsed.status));
        return refuse("its journal " + j.parsed.problem + ", so it was set aside as " + quoted(aside));
    }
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
        std::string failure;
        bool unsettled = false;
        try {
            writeRecordState(m_path, r->fileOffset, back ? RecordState::Undoing : RecordState::Redoing);
            const std::vector<WriteRange> written = rangesWritten(*r, back);
            const WriteProof proof(m_dump, written);
            writeBytes(m_dump, *r, back);
            try {
                proof.check(m_dump);
            } catch (const Error& e) {
                // The step is taken back, so that the record says again what the dump holds in its ranges.
                writeBytes(m_dump, *r, !back);
                writeRecordState(m_path, r->fileOffset, back ? RecordState::Committed : RecordState::Undone);
                failure =
                    std::string(e.what()) + ". " + which + " was taken back" +
                    (proof.outsideChanged() ? "; the bytes that changed outside it stay as they are." : ".");
            }
            if (failure.empty())
                writeRecordState(m_path, r->fileOffset, back ? RecordState::Undone : RecordState::Committed);
        } catch (const Error& e) {
            const std::string why = e.what();
            failure = why + (why.ends_with('.') ? " " : ". ") + which +
                      " is settled by the next command that opens the flash for writing.";
            unsettled = true;
        }
        if (!failure.empty()) {
            // The steps before this one are done and stay so; the caller reports them as done.
            out.failed = true;
            out.unsettled = unsettled;
            out.reason = failure + (out.changes.empty() ? "" : " " + staysText(out.changes, back));
            return out;
        }
        JournalChange change = changeOf(*r);
        change.state = back ? RecordState::Undone : RecordState::Committed;
        out.changes.push_back(std::move(change));
    }
    return out;
}

} // namespace x35
