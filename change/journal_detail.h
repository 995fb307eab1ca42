#pragma once

// What the journal's own files (journal*.cpp) share; not for use outside the journal.

#include "base/error.h"
#include "change/journal_trust.h"
#include "change/journal_types.h"
#include "change/write_plan.h"
#include "flash/full_flash.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x35::journal_detail {

std::string setAsideSuffix(ParsedJournal::Status status);
// For a writing command, about a journal that cannot be trusted: sets it aside and gives the one line
// that stops the command. The journal is renamed, never cut or deleted.
std::string setAsideAndStop(const std::string& path, ParsedJournal::Status status,
                            const std::string& problem);
// What a reading command says about it instead; it leaves the journal as it is.
std::string untrustedNotice(const std::string& path, const std::string& problem);
// How every writer of the journal's ends: "... The command stopped there and wrote nothing; ...".
extern const char* const kStoppedText;
// A read of the dump or the journal that failed before anything was written: the error that says so.
Error keptAsItWas(const Error& e);

// "skin-insert, 2026-12-22 10:31", or "undo of skin-insert, ..." while the record is being undone.
std::string operationLabel(const JournalRecord& record);
// "change 3 (import, 2026-12-22 10:31)": a record as undo, redo and restore name it in a refusal.
std::string changeName(const JournalRecord& record);

// The dump's bytes and its journal with every record's ranges, as undo, redo and restore need them. The
// bytes are the writing session's copy when it hands one in (it trusts that copy as the dump's: the file
// did not change since it was read), so that a plan reads the journal only; otherwise the dump is read
// whole. A read that fails throws the error that says the dump and the journal were left as they are.
struct DumpAndJournal {
    const std::vector<uint8_t>& image() const { return given ? *given : read; }
    const std::vector<uint8_t>* given = nullptr;
    std::vector<uint8_t> read; // empty when the bytes were handed in
    LoadedJournal journal;
};
DumpAndJournal readDumpAndJournal(const FullFlash& dump, const std::string& path,
                                  const std::vector<uint8_t>* image = nullptr);

// The two states of the dump that a record's bytes give its ranges: as they were before the change (its old
// bytes) and as they are after it (its new bytes).
enum class ChangeSide { Before, After };
inline Hash128 hashOf(const JournalRecord& record, ChangeSide side) {
    return side == ChangeSide::Before ? record.before : record.after;
}
// Lays the record's bytes of that side over image: the old ones last range first, which undoes its ranges
// even where they overlap, the new ones in writing order.
void layRecordBytes(std::vector<uint8_t>& image, const JournalRecord& record, ChangeSide side);

// The records that undo (Back) or redo (Forward) takes, in the order it takes them: undo the newest
// committed changes first; redo the undone ones from the oldest up, which is the one undone last.
std::vector<const JournalRecord*> stepOrder(const std::vector<JournalRecord>& records,
                                            StepDirection direction);

// Where a walk through records stopped: laying their bytes over the dump's one after the other, the way
// the walk goes, each must find the dump in the state it starts from and leave it in the one it ends in.
struct StepWalk {
    const JournalRecord* stopped = nullptr; // none when every record did
    // The dump was not in the state the stopped record starts from (the image is as it found it);
    // otherwise the record's bytes did not give the state it ends in.
    bool startDiffers = false;
};
// Walks image through chain in memory, undo's way (Back) or redo's, up to the first record that does not
// fit; what undo and redo check before they write, and how restore finds the dump before the kept changes.
StepWalk walkSteps(std::vector<uint8_t>& image, const std::vector<const JournalRecord*>& chain,
                   StepDirection direction);

// How a commit of a record's bytes had got on when it threw.
struct RecordWrite {
    bool started = false;        // the reads were done and the journal or the dump was being written
    bool proofFailed = false;    // written and synced whole, then it did not read back as written
    bool outsideChanged = false; // the proof found bytes changed outside the ranges
};
// Writes the record's bytes of that side into the dump as one write plan, in the order layRecordBytes lays
// them, committed (change/write_plan.h) and read back by a WriteProof like every change. beforeFirstWrite
// runs after every read the commit makes before it writes, and before its first byte: where a step marks its
// record in flight. Throws Error, how saying how far it got; a plan that changes no byte writes nothing
// and calls nothing.
// The plan of those bytes, as commitRecordBytes writes them.
WritePlan recordBytesPlan(const JournalRecord& record, ChangeSide side);
void commitRecordBytes(FullFlash& dump, const JournalRecord& record, ChangeSide side, RecordWrite& how,
                       const std::function<void()>& beforeFirstWrite = {});

} // namespace x35::journal_detail
