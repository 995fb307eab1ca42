#pragma once

// The one way a dump is changed, by the command line and the window alike, in the role a database's
// pager plays: it opens the dump with the right to write (readers read beside it), finds its journal, settles an
// interrupted change, and then takes every change of the command through one observer of the commit:
// check that the dump is still the file opened and holds what was last seen; journal; write; prove;
// mark committed; check that the name still leads to the file written. Undo and redo go through it too.
//
//     WriteSession session(path);                       // refuses before anything is written
//     ImportPicture(session.flash(), source, {...}, session.commitSettings("import"));
//
// Nothing else writes to a dump.

#include "base/file_layer.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "change/journal_format.h"
#include "change/journal_place.h"
#include "change/write_plan.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace x35 {

struct OutsideNotice;

struct SessionOptions {
    bool journal = true; // off: --no-journal, for batch work on copies
    bool proof = true;   // off only to measure what the proof costs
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

    // Reads, and the commands' plans, go through the dump; its writes only through commitSettings().
    FullFlash& flash() { return m_flash; }
    const FullFlash& flash() const { return m_flash; }
    const std::string& path() const { return m_flash.path(); }
    const JournalPlace& journalPlace() const { return m_place; }
    // What the opening did about an interrupted change.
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

    // The settings every commit of the command goes with: its journal record's name, and the window's
    // order (the AutoCRC pass after a refusal) or the command line's (a refusal writes nothing).
    CommitSettings commitSettings(const std::string& command,
                                  AfterRefusal afterRefusal = AfterRefusal::WriteNothing);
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

    // The journal's history, and the next undo or redo, read from where the journal lives.
    std::optional<JournalChange> nextStep(StepDirection direction);
    // Undo and redo, checked like every change first.
    CommandOutcome undo(size_t steps, Overlap overlap = Overlap::Refuse);
    CommandOutcome redo(size_t steps, Overlap overlap = Overlap::Refuse);
    // Writes the dump back as it was before its journal's first change (Journal::restorePlan), checked like
    // every change first, as one journaled change named "restore": its ranges hold the CRC pair as it was,
    // so no CRC pass follows. Refused as undo is; a dump already as it was writes nothing.
    CommandOutcome restore();

    class Commit; // the observer of a commit, in write_session.cpp

private:
    // Outside-change hooks (change/outside_changes.h): a notice said, the check before a change's first
    // byte, and the journal's map after a write.
    void say(std::string notice);
    void sayOutside(const OutsideNotice& found);
    void noticeOutsideBefore(const std::vector<uint8_t>& image, const WritePlan& plan);
    void mapAfterWrite(const std::vector<uint8_t>& image);
    void rememberState(const std::vector<uint8_t>& image);
    void verifyImage(const std::vector<uint8_t>& image) const;
    std::vector<uint8_t> readWhole() const;
    // The whole dump, or nothing when it cannot be read: then the next check fails instead of passing.
    std::vector<uint8_t> readWholeOrNothing() const;

    FullFlash m_flash;
    SessionOptions m_options;
    JournalPlace m_place;
    CommandOutcome m_recovery;
    uint64_t m_seenSize = 0;
    Hash128 m_seenHash;
    std::vector<std::string> m_notices;
    std::vector<std::string> m_outsideChanges;
    std::string m_arguments;
    bool m_placeSaid = false;
    std::unique_ptr<Commit> m_commit;
};

// What a restore plan writes back, counted as its commit writes it (planChange): the real run's count and
// its dry run's. The CRC pair's bytes are among bytes.
WrittenBack restoreCount(const CheckedPlan& checked, const PlanChange& change);

// What a dry run checks besides the plan: that the journal could be made where it will be. It cannot
// foresee a disk that fills meanwhile. Throws Error(Failed) as the real run would refuse.
void checkJournalForDryRun(const FullFlash& dump);
// The refusal of the opening for writing of a file that is no dump (by its size or its picture table), for a
// dry run to make as its real run will: Error(Unusable), the same words.
void refuseImplausibleForDryRun(const FullFlash& dump);

} // namespace x35
