#pragma once

// The rollback journal of a dump: before the first byte of a change goes into DUMP, the old bytes of
// every range it writes (and a hash of the whole dump before and after it) are made durable in
// DUMP.x35journal, so that an interrupted change can be put back and a finished one undone; past its
// bound of changes it keeps the dump's bytes from before its first change, which restore writes back. The
// bytes on disk are described in change/journal_format.h.
//
// A change is the two-call bracket around "write all ranges; sync", which the writing session
// (change/write_session.h) makes around every commit: begin() refuses before any byte, markCommitted()
// follows the proof. A commit that fails between the two is rolled back; if it cannot be (the program was
// killed, the power went), the next recover() puts things right.

#include "change/journal_format.h"
#include "change/journal_place.h"
#include "change/journal_types.h"
#include "change/write_plan.h"
#include "flash/full_flash.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace x35 {

class WriteSession;
// The journal's tests, and the tools that make dumps with a history to work on (the fuzz seeds, the
// benchmarks), reach its writes through this peer (tests/support/journal_write.h); in the programs only
// the writing session does.
class JournalPeer;

// One change in the journal's care, from its record durable to its mark. Only the journal (Journal::begin)
// and the writing session (a step of undo or redo) make one: who holds one was handed it by them.
class JournaledCommit {
public:
    // Marks the change committed (a step: undone, or committed again) once every range was written, the
    // dump synced and the change proved.
    void markCommitted();
    // After a write that failed part-way, or a proof that failed: writes the old bytes back (a step: the
    // bytes it started from), syncs and marks the change rolled back (a step: as before it), but only once
    // the whole dump is in the state the record says it was before. Throws Error when that fails, and
    // then the record stays in flight for the next recover().
    void rollBack();

    uint64_t number() const { return m_record.number; }
    // What the journal has to tell the user about the change on the way; usually empty.
    const std::string& notice() const { return m_notice; }

private:
    friend class Journal;
    friend class WriteSession;

    JournaledCommit(FullFlash& dump, std::string journalPath, JournalRecord record, std::string notice);
    // A step of undo (Back) or redo (Forward) through a record the journal keeps, as a change of its own:
    // the record is marked in flight (undoing, redoing) before the step's first byte.
    static JournaledCommit step(FullFlash& dump, std::string journalPath, JournalRecord record,
                                StepDirection direction);

    FullFlash* m_dump;
    std::string m_path;
    JournalRecord m_record;
    std::string m_notice;
    std::optional<StepDirection> m_step;
};

// "The undo of change 3", as a step's messages name it; "Change 2 stays undone.", "Changes 3 and 2 stay
// redone.": the steps of a run that failed after them; and a step's change as the history will show it.
std::string stepName(const JournalRecord& record, StepDirection direction);
std::string stepsStayText(const std::vector<JournalChange>& done, StepDirection direction);
JournalChange steppedChange(const JournalRecord& record, StepDirection direction);

// The journal of a dump as every reader sees it: what it reads is public; what writes (recovery, a record
// begun, the steps of undo and redo, a journal set aside while planning them or a restore) is the writing
// session's alone, on the session's own dump: code above the change room cannot write through it.
class Journal {
public:
    // The journal where locateJournal (change/journal_place.h) finds it, or at path.
    explicit Journal(const FullFlash& dump);
    Journal(const FullFlash& dump, std::string path);

    const std::string& path() const { return m_path; }

    // A journal is trusted with the dump only when it reads back whole (a torn last record allowed only
    // while the dump is as the records before it leave it), is no longer than kJournalMaxFileSize, and
    // every range of its records read is one that x35skin writes into this dump: a picture of its table
    // (from an entry's start, within its picture) or the CRC pair (change/journal_trust.h). A writing
    // command that finds one it cannot trust, or a dump in neither state of an interrupted change, sets
    // the journal aside (DUMP.x35journal.damaged, .foreign or .unmatched), writes nothing and stops with
    // Error(Failed); the next run begins a new journal. A reading command only says so.

    // What the next recover() will do, found by reading only, for a dry run that counts against the dump
    // as it will be: how it settles the interrupted change (recovered and bytesPutBack as recover() sets
    // them, without a message) and, when it puts the change back, the bytes it writes. Throws where
    // recover() would stop (a journal it cannot trust, a dump in neither state), saying so with nothing set
    // aside, and when a read fails.
    struct Forecast {
        CommandOutcome outcome;
        WritePlan putBack;
        // The state recover() marks the interrupted record with, at the record's place in the journal.
        struct Mark {
            uint64_t recordAt = 0;
            RecordState state = RecordState::Pending;
        };
        std::optional<Mark> mark;
    };
    Forecast forecastRecovery() const;
    // What a reading command tells about an interrupted change and what the next recover() will do
    // about it, as the dump is now, or about a journal it cannot trust; reads only. Empty when there is
    // nothing to tell.
    std::string interruptedNotice() const;
    // Newest first. Throws Error, saying what the next writing command does about it, when the journal
    // cannot be trusted; reads only.
    std::vector<JournalChange> history() const;
    // The change that undo(1) (Back) or redo(1) (Forward) would take, or none. Throws as history() does.
    std::optional<JournalChange> nextStep(StepDirection direction) const;

    // What restorePlan would give back when the journal has dropped changes and so keeps an original
    // besides them (the pictures and the CRC of the original and of the kept changes); none otherwise.
    // Throws as history() does.
    std::optional<WrittenBack> keptOriginal() const;

    // What a dry run asks where the real run would begin(): throws Error(Failed) when the record could not
    // be stored because the journal is rewritten whole (an older format, a journal at its bound, one set
    // aside) in a folder the user cannot make files in. Reads only.
    void checkRecordCanBeStored(const std::string& command, std::span<const JournalRange> ranges,
                                const std::string& arguments) const;

private:
    friend class WriteSession;
    friend class JournalPeer;

    // The same journal with the right to write to the dump, which only the friends open.
    static Journal withPen(FullFlash& dump, std::string path);

    // Settles an interrupted change, undo or redo, as the dump's state says. A writing command calls it
    // right after opening the dump. Throws Error(Failed) when the journal cannot be trusted or the dump
    // is in neither state (set aside, nothing written), and when a read fails (the dump and the journal
    // left as they are).
    CommandOutcome recover();
    // The dump as it was before the journal's first change, as a plan of the ranges of its original and of
    // the changes it keeps, with their bytes from then, the CRC pair among them; only the ranges that differ
    // from the dump now. Refused, as an undo is, when the journal has no change, one was interrupted, or the
    // dump is not as the journal last left it. A journal that cannot be trusted is set aside and stops the
    // command (Error(Failed)) when writing is set; else it throws as history() does. Reads only.
    struct Restoring {
        bool refused = false;
        std::string reason;
        WritePlan plan;
        // Across another program's changes: what of its bytes the plan keeps, and that the CRC pair is
        // the one the bytes then need.
        std::vector<std::string> said;
    };
    // With settled (a dry run's forecast), the plan is of the dump and the journal as recovery leaves them.
    // Writing sets an untrusted journal aside and stops, as every writer does; Checking (a dry run) only
    // says it cannot be trusted.
    enum class PlanFor { Writing, Checking };
    // Across another program's changes restore puts the first-seen bytes into the ranges the tool wrote
    // and keeps that program's bytes everywhere else, and in a range of the tool's it changed since the
    // tool wrote there (ToolsRanges); All writes the first-seen bytes over those too, and says per outside
    // change what of it was put back and what the journal keeps no old bytes of.
    // With image (the writing session's copy of the dump, which it trusts as the dump's bytes) the plan
    // reads the journal only; without, it reads the dump whole.
    Restoring restorePlan(PlanFor use, const Forecast* settled = nullptr,
                          RestoreScope scope = RestoreScope::ToolsRanges,
                          const std::vector<uint8_t>* image = nullptr) const;
    // Records a change of the given ranges before their first byte is written: throws Error, with the
    // dump untouched, when a range does not fit the dump, the journal cannot be written, or the journal
    // cannot be trusted or no longer describes the dump (then it is set aside, and Error(Failed)).
    // The record carries the command's arguments as the user gave them, for the history to show.
    JournaledCommit begin(const std::string& command, std::span<const JournalRange> ranges,
                          const std::string& arguments = {});
    // The same with the dump's bytes as they are now already in memory (the writing session's copy), which
    // spares a read of the whole dump.
    JournaledCommit begin(const std::string& command, std::span<const JournalRange> ranges,
                          const std::string& arguments, std::vector<uint8_t> image);
    // The same over the session's image of the dump and its map, which it leaves as the dump will be after
    // the change: the new bytes laid over it and its map brought along, with no copy of the dump.
    JournaledCommit begin(const std::string& command, std::span<const JournalRange> ranges,
                          const std::string& arguments, DumpImage& image);

    // The steps of an undo (Back) or a redo (Forward), each checked in memory before the first byte is
    // written, with the plan of its bytes, for the writing session to take one after the other as changes
    // of their own (JournaledCommit::step); or why none is taken (refused, or failed with the journal set
    // aside). Reads only.
    struct Step {
        JournalRecord record;
        WritePlan plan;
    };
    struct Steps {
        CommandOutcome stopped; // done() when the steps can be taken
        std::vector<Step> steps;
        std::vector<std::string> said; // what the steps keep of another program's bytes, and write over
    };
    // With another program's change since the journal's last state, the steps keep its bytes and take the
    // CRC pair the bytes will need; one whose own ranges that program changed is refused, unless overlap
    // says to write over them (change/outside_changes.h). With image, as restorePlan: the dump's bytes
    // as the writing session holds them, and then only the journal is read.
    Steps planSteps(size_t steps, StepDirection direction, Overlap overlap = Overlap::Refuse,
                    const std::vector<uint8_t>* image = nullptr);

    // Writes back the old bytes of the steps newest committed changes, each as a journaled write; only
    // when the dump is as each change left it and the result is as it was before each.
    //
    // Across changes of another program (outside changes, change/outside_changes.h) a step puts the
    // change's bytes into its own ranges only and keeps the other program's everywhere else, with the CRC
    // pair computed afresh when the change wrote it; where that program changed the change's own ranges,
    // it refuses naming them unless overlap says to write over them.
    CommandOutcome undo(size_t steps, Overlap overlap = Overlap::Refuse);
    // Writes the new bytes again of the steps changes undone last, under the same checks. A step whose
    // write fails ends the run as failed: a step that does not read back is taken back at once, one
    // that could not be written is settled by the next recover().
    CommandOutcome redo(size_t steps, Overlap overlap = Overlap::Refuse);

    CommandOutcome step(size_t steps, StepDirection direction, Overlap overlap);
    // The dump to write to: set only by withPen.
    FullFlash& pen() const;

    const FullFlash& m_dump;
    FullFlash* m_pen = nullptr;
    std::string m_path;
};

} // namespace x35
