#pragma once

// The one way a dump is changed, by the command line and the window alike, in the role a database's
// pager plays: it opens the dump with the right to write (readers read beside it), finds its journal, settles an
// interrupted change, and then applies every change of the command, which the command hands it as a plan
// read through the session's read-only view: check that the dump is still the file opened and holds what
// was last seen; journal; write; prove; put back bytes changed beside the plan; mark committed; check that
// the name still leads to the file written. Undo, redo and restore go through it too.
//
//     WriteSession session(path);                       // refuses before anything is written
//     ImportPicture(session, source, {...});            // plans from session.flash(), then session.apply
//
// A dry run is a mode of the same session with the same opening (the dump read-only under a shared lock,
// the journal found, the recovery forecast and laid over what the commands read, the journal's place
// checked as the real run will need it), and the same apply counts instead of writing: the two cannot
// disagree. Nothing else writes to a dump: its writes are the change room's (change/flash_pen.h).

#include "base/file_layer.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "change/journal_format.h"
#include "change/journal_place.h"
#include "change/write_plan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace x35 {

struct OutsideNotice;
class CommitObserver; // change/commit.h

struct SessionOptions {
    bool journal = true; // off: --no-journal, for batch work on copies
    bool proof = true;   // off only to measure what the proof costs
    bool dryRun = false; // on: --dry-run; the same opening and checks, and nothing written
};

// What a command hands the session: the ranges it would write, and the CRC rule they go with. What the
// command found on the way (its refusals and notices) is in the outcome handed to apply beside it.
struct ChangePlan {
    WritePlan plan;
    CrcRule crc = CrcRule::Off;
};

// How the session applies a plan: the journal record's name, and what follows a refusal.
struct ApplyHow {
    std::string command;
    AfterRefusal afterRefusal = AfterRefusal::WriteNothing;
};

// What applying a plan did, or in a dry run would do: the plan as checked (the CRC pair among its ranges
// when it was stale) and which of its ranges were written, with the count every front end words.
struct Applied {
    CheckedPlan checked;
    PlanChange change;
};

class WriteSession {
public:
    // Throws Error when the dump cannot be used, when its journal cannot be trusted, and when the dump is
    // in neither state of an interrupted change (ErrorKind::Failed; nothing was written then, and the
    // journal was set aside). An error after recovery wrote says what it wrote, which stays.
    explicit WriteSession(const std::string& path, SessionOptions options = {});
    ~WriteSession();
    WriteSession(const WriteSession&) = delete;
    WriteSession& operator=(const WriteSession&) = delete;

    // The read-only view the commands plan from; in a dry run it reads as the opening for writing would
    // leave the dump. Writes go only through apply().
    const FullFlash& flash() const { return m_flash; }
    bool dryRun() const { return m_options.dryRun; }
    const std::string& path() const { return m_flash.path(); }
    const JournalPlace& journalPlace() const { return m_place; }
    // What the opening did about an interrupted change; in a dry run what it will do, with what a reading
    // command says of the change as its message.
    const CommandOutcome& recovery() const { return m_recovery; }
    bool journaled() const { return m_options.journal; }

    // Every output keeps clear of the dump and of its journal, under every name.
    OutputOptions outputOptions() const;

    // Throws Error(Failed) when the dump's name no longer leads to the file opened, or the file no longer
    // holds what the session last saw of it (another program wrote to it, shortened it, or put another
    // file in its place). Every change checks it first; a front end checks it before it shows or saves
    // what it reads.
    void verify() const;
    // Takes the dump as it is now as what the session last saw, after the user was told that another
    // program changed it (the window reads it again).
    void takeAsSeen();

    // Applies a command's plan, with outcome holding what the command found (a refusal, notices): a
    // refused plan writes nothing of its own, and then the CRC pass alone runs when how says so (the
    // window's order, never in a dry run). Otherwise the plan is checked (checkPlan) with its CRC rule,
    // the CRC step set on outcome, and committed as the session commits every change, or in a dry run
    // counted. Throws Error as checkPlan and the commit do; leftWritten() then says what stays.
    Applied apply(ChangePlan plan, CommandOutcome& outcome, const ApplyHow& how);
    // What the user gave for the changes that follow, recorded with each of them for the history: the
    // command line's arguments (the dump left out), or what the window's user did ("photo.png over
    // 5_wbmp"). Kept until set again.
    void setArguments(std::string arguments) { m_arguments = std::move(arguments); }

    // What the last commit left in the dump that a failure did not take back: "508 pictures and the CRC
    // (200783 bytes), which stay in the dump", said before the error; empty when nothing stays.
    const std::string& leftWritten() const;
    // What was said on the way (an old journal set aside, where the journal is kept), in order; taken.
    std::vector<std::string> takeNotices();
    // Another program's changes found and recorded as rows of the history (change/outside_changes.h), in
    // order; taken. The command line says them; the window has told of the change already.
    std::vector<std::string> takeOutsideChanges() { return std::exchange(m_outsideChanges, {}); }

    // The journal's history (newest first), and the next undo or redo, read from where the journal lives.
    std::vector<JournalChange> history();
    std::optional<JournalChange> nextStep(StepDirection direction);
    // Undo and redo, checked like every change first.
    CommandOutcome undo(size_t steps, Overlap overlap = Overlap::Refuse);
    CommandOutcome redo(size_t steps, Overlap overlap = Overlap::Refuse);
    // Writes the dump back as it was before its journal's first change (Journal::restorePlan), checked like
    // every change first, as one journaled change named "restore": its ranges hold the CRC pair as it was,
    // so no CRC pass follows. Refused as undo is; a dump already as it was writes nothing.
    CommandOutcome restore(RestoreScope scope = RestoreScope::ToolsRanges);

    class Commit; // the observer of a commit, in write_session.cpp

private:
    // Outside-change hooks (change/outside_changes.h): a notice said, the check before a change's first
    // byte, and the journal's map after a write.
    void say(std::string notice);
    void sayOutside(const OutsideNotice& found);
    void noticeOutsideBefore(const DumpImage& image, const WritePlan& plan);
    void mapAfterWrite();
    // The image as what the session has seen: the next check compares the dump with it. An image that
    // could not be read (empty bytes of a dump that is not empty) makes that check fail instead of pass.
    void rememberState(const DumpImage& image);
    void verifyImage(const DumpImage& image) const;
    // Reads the whole dump into the session's image (its buffer reused), with its map and the file's
    // status taken just before; readImageOrNothing leaves the image empty when the read fails.
    void readImage() const;
    void readImageOrNothing() const;
    // Whether the image still holds the dump without a read: it is what the session saw, and the file's
    // status is as it was when the image was made, taken too long after the file's last write to miss one
    // (imageStillHolds).
    bool imageTrusted() const;
    // The file's status as the image is made or written.
    void takeStatus() const;
    void openForWriting();
    void openForDryRun();
    // Commits a checked plan through the session's observer of commits (or counts it in a dry run).
    PlanChange commit(const CheckedPlan& checked, const std::string& command);
    CommandOutcome step(size_t steps, StepDirection direction, Overlap overlap);

    friend class FlashPen;

    FullFlash m_flash;
    SessionOptions m_options;
    std::function<CommitObserver&(CommitObserver&)> m_around; // tests only (FlashPen::layAroundCommits)
    // The undo or redo step being applied, which the commit journals through its record.
    struct Stepping {
        const JournalRecord& record;
        StepDirection direction;
    };
    const Stepping* m_stepping = nullptr;
    JournalPlace m_place;
    CommandOutcome m_recovery;
    uint64_t m_seenSize = 0;
    Hash128 m_seenHash;
    // The dump's bytes as last read or written, with their map: a change is checked, journaled and proved
    // against it, and read again only when the file's status says it may have changed. The one buffer of
    // the whole dump the session keeps, reused by every read.
    mutable DumpImage m_image;
    mutable FileStatus m_imageStatus;
    mutable int64_t m_imageStatusAt = 0; // when that status was taken, in nanoseconds of the system's clock
    mutable bool m_imageStatusKnown = false;
    bool m_imageHoldsForChange = false; // imageTrusted() as the change in progress began
    std::vector<std::string> m_notices;
    std::vector<std::string> m_outsideChanges;
    std::string m_arguments;
    bool m_placeSaid = false;
    std::unique_ptr<Commit> m_commit;
    std::optional<Journal::Forecast> m_forecast; // a dry run's: what the opening for writing will do
};

// Whether a file whose status was then (taken at thenAt, nanoseconds of the system's clock) is still the
// file with the bytes it had, as far as its status now can tell: the same file, size and times, and a
// status taken long enough after the file's last write. A file system stamps writes with a coarse clock,
// so a write within the same tick as the one before it leaves the times as they were; as git does with
// its index, a status taken within two seconds (the coarsest stamps, FAT's) of the file's last write
// proves nothing, and the file is read again.
bool unchangedSince(const FileStatus& then, int64_t thenAt, const FileStatus& now);

// The full pass of "CRC Correct" and crc --fix, as a plan of no ranges of its own with CrcRule::Always:
// the version gate, compute, compare, at most one write-back of the pair, and one verification run. Its
// outcome's CRC step holds what it computed and read, and whether it wrote (or in a dry run would): Ran,
// Skipped below 0x20 (gated), or Failed when the pair still differs after its one write-back (the
// result's problem, also the outcome's reason).
CommandOutcome CrcPass(WriteSession& session, const ApplyHow& how);

// What a restore plan writes back, counted as its commit writes it (planChange): the real run's count and
// its dry run's. The CRC pair's bytes are among bytes.
WrittenBack restoreCount(const CheckedPlan& checked, const PlanChange& change);


} // namespace x35
