#pragma once

// The rollback journal of a dump: before the first byte of a change goes into DUMP, the old bytes of
// every range it writes (and a hash of the whole dump before and after it) are made durable in
// DUMP.x35journal, so that an interrupted change can be put back and a finished one undone. The bytes
// on disk are described in flash/journal_format.h.
//
// A change is the two-call bracket around "write all ranges; sync":
//
//     JournaledCommit commit = Journal(dump).begin("skin-insert", ranges);   // refuses before any byte
//     for (const JournalRange& r : ranges) dump.write(r.offset, r.bytes);
//     dump.sync();
//     commit.markCommitted();
//
// A command that fails between the two calls may call rollBack(); if it cannot (it was killed, the
// power went), the next recover() puts things right.

#include "flash/full_flash.h"
#include "flash/journal_format.h"
#include "flash/journal_place.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace x35 {

// The journal keeps at most this many changes, and at most this many bytes, dropping the oldest.
inline constexpr size_t kJournalMaxChanges = 32;
inline constexpr uint64_t kJournalMaxBytes = uint64_t{32} << 20;

// One range of a change: where, the new bytes, and the picture they belong to (empty for none).
struct JournalRange {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    std::string picture;
};

// One change as the history shows it.
struct JournalChange {
    uint64_t number = 0;
    int64_t time = 0;
    std::string command;
    std::vector<std::string> pictures; // the CRC pair is none of them
    bool crc = false;                  // whether the change wrote the CRC pair
    uint64_t bytes = 0;
    RecordState state = RecordState::Committed;
};
// "skin-insert, 2026-12-22 10:31" (local time); without the date: "skin-insert, 10:31". The command's
// name as escapedText gives it (base/text_escape.h), since it comes from the journal's bytes.
std::string changeLabel(const JournalChange& change, bool withDate = true);
// Its local time alone: "2026-12-22 10:31", or "10:31".
std::string changeTime(const JournalChange& change, bool withDate = true);

// What recovery did. When it cannot be done it throws instead (see Journal::recover).
struct RecoveryOutcome {
    enum class Kind {
        Clean,        // nothing was interrupted
        KeptWhole,    // the change had been written whole; it is marked committed
        WasUntouched, // it had not written a byte; it is marked rolled back
        PutBack,      // its old bytes were written back
    };
    Kind kind = Kind::Clean;
    std::string message;       // for the user; empty when Clean
    uint64_t bytesPutBack = 0; // written into the dump: only when PutBack
};

// What undo and redo did, or why they refused (then nothing was written) or failed.
struct StepOutcome {
    bool refused = false;
    // A journal that cannot be trusted (set aside, nothing written), a read that failed (nothing written,
    // the journal kept as it was), or a step whose write failed or did not read back: reason says what
    // became of it, and changes holds the steps done before it, which stay done.
    bool failed = false;
    // The failed step could not be written or taken back whole: part of it may be in the dump until the
    // next opening for writing settles it from the journal.
    bool unsettled = false;
    std::string reason;
    std::vector<JournalChange> changes; // the changes undone or redone, in the order it was done
};

class JournaledCommit {
public:
    JournaledCommit(FullFlash& dump, std::string journalPath, JournalRecord record, std::string notice);

    // Marks the change committed once every range was written and the dump synced.
    void markCommitted();
    // After a write that failed part-way: writes the old bytes back, syncs and marks the change rolled
    // back. Throws Error when that fails too, and then the next recover() tries again.
    void rollBack();

    uint64_t number() const { return m_record.number; }
    // What the journal has to tell the user about the change on the way; usually empty.
    const std::string& notice() const { return m_notice; }

private:
    FullFlash* m_dump;
    std::string m_path;
    JournalRecord m_record;
    std::string m_notice;
};

class Journal {
public:
    // The journal where locateJournal (flash/journal_place.h) finds it, or at path.
    explicit Journal(FullFlash& dump);
    Journal(FullFlash& dump, std::string path);

    const std::string& path() const { return m_path; }

    // A journal is trusted with the dump only when it reads back whole (a torn last record allowed only
    // while the dump is as the records before it leave it), is no longer than kJournalMaxFileSize, and
    // every range of its records read is one that x35skin writes into this dump: a picture of its table
    // (from an entry's start, within its picture) or the CRC pair (flash/journal_trust.h). A writing
    // command that finds one it cannot trust, or a dump in neither state of an interrupted change, sets
    // the journal aside (DUMP.x35journal.damaged, .foreign or .unmatched), writes nothing and stops with
    // Error(Failed); the next run begins a new journal. A reading command only says so.

    // Settles an interrupted change, undo or redo, as the dump's state says. A writing command calls it
    // right after opening the dump. Throws Error(Failed) when the journal cannot be trusted or the dump
    // is in neither state (set aside, nothing written), and when a read fails (the dump and the journal
    // left as they are).
    RecoveryOutcome recover();
    // What a reading command tells about an interrupted change and what the next recover() will do
    // about it, as the dump is now, or about a journal it cannot trust; reads only. Empty when there is
    // nothing to tell.
    std::string interruptedNotice() const;
    // Newest first. Throws Error, saying what the next writing command does about it, when the journal
    // cannot be trusted; reads only.
    std::vector<JournalChange> history() const;
    // The change that undo(1) (back) or redo(1) would take, or none. Throws as history() does.
    std::optional<JournalChange> nextStep(bool back) const;

    // Records a change of the given ranges before their first byte is written: throws Error, with the
    // dump untouched, when a range does not fit the dump, the journal cannot be written, or the journal
    // cannot be trusted or no longer describes the dump (then it is set aside, and Error(Failed)).
    JournaledCommit begin(const std::string& command, std::span<const JournalRange> ranges);

    // Writes back the old bytes of the steps newest committed changes, each as a journaled write; only
    // when the dump is as each change left it and the result is as it was before each.
    StepOutcome undo(size_t steps);
    // Writes the new bytes again of the steps changes undone last, under the same checks. A step whose
    // write fails ends the run as failed: a step that does not read back is taken back at once, one
    // that could not be written is settled by the next recover().
    StepOutcome redo(size_t steps);

private:
    StepOutcome step(size_t steps, bool back);

    FullFlash& m_dump;
    std::string m_path;
};

// begin, every range written, sync, markCommitted; rolls back and rethrows when a write fails.
void journaledWrite(FullFlash& dump, const std::string& command, std::span<const JournalRange> ranges);

} // namespace x35
