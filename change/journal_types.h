#pragma once

// What the journal hands out: a change's ranges, a change as the history shows it, what recovery did and
// what restore writes back.

#include "flash/write_range.h"
#include "change/change_count.h"
#include "change/journal_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

// The journal keeps at most this many changes, and at most this many bytes, dropping the oldest.
inline constexpr size_t kJournalMaxChanges = 32;
inline constexpr uint64_t kJournalMaxBytes = uint64_t{32} << 20;

// One range of a change: where, the new bytes, and the picture they belong to (empty for none), as a plan
// has it.
using JournalRange = WriteRange;

// One change as the history shows it.
struct JournalChange {
    uint64_t number = 0;
    int64_t time = 0;
    std::string command;
    std::vector<std::string> pictures; // the CRC pair is none of them
    bool crc = false;                  // whether the change wrote the CRC pair
    uint64_t bytes = 0;                // of every range, the CRC pair's included
    RecordState state = RecordState::Committed;
    // As the user gave them ("import 5 photo.png --fit", the dump left out; the window's "photo.png over
    // 5_wbmp"); empty when the journal did not keep them (a journal of an older format).
    std::string arguments;
    // Each range the change wrote, in writing order: where, how many bytes, and whose ("5_wbmp", "the CRC",
    // empty for bytes of no picture).
    struct Range {
        uint64_t offset = 0;
        uint64_t length = 0;
        std::string picture;
    };
    std::vector<Range> ranges;

    // What the change wrote, counted as every front end words it.
    ChangeCount count() const;
};
// How much of a change's local time a text shows: the history lists dates, the window's question the time
// of day.
enum class TimeShown { WithDate, TimeOnly };
// "skin-insert, 2026-12-22 10:31" (local time), or with the time only "skin-insert, 10:31". The command's
// name as escapedText gives it (base/text_escape.h), since it comes from the journal's bytes.
std::string changeLabel(const JournalChange& change, TimeShown shown = TimeShown::WithDate);
// Its local time alone: "2026-12-22 10:31", or "10:31".
std::string changeTime(const JournalChange& change, TimeShown shown = TimeShown::WithDate);

// Which way a step through the journal goes: back (undo) or forward again (redo).
enum class StepDirection { Back, Forward };
// What a step does where another program changed bytes of the change's own ranges since: refuses, naming
// them, or (--force) writes the change's bytes over the other program's.
enum class Overlap { Refuse, Overwrite };
// What restore writes back across another program's changes: the first-seen bytes of the ranges the tool
// wrote but where that program changed them since (keeping its bytes), or of all of them (--all).
enum class RestoreScope { ToolsRanges, All };

// One change as a row of a history list, column by column, as the command line's history prints it:
// "12", "2026-12-22 10:31", "skin-insert", "skin-insert mine.skn" ("-" when the journal did not keep
// them), "508 pictures" ("-" for none, up to three names joined by commas), the pictures' bytes as
// count() has them ("200779"), and the state (""
// for a committed change, "undone", "interrupted", "interrupted, put back"). The texts from the journal's
// bytes (command, arguments, pictures) are escaped as escapedText does (base/text_escape.h), so that each
// stays one cell on one line; a list that shows them in markup escapes them for it itself.
struct HistoryRow {
    std::string number, time, command, arguments, pictures, bytes, state;
};
HistoryRow historyRow(const JournalChange& change);
// The pictures column alone.
std::string historyPictures(const std::vector<std::string>& pictures);

// What recovery did about an interrupted change when a writing command opened the dump; when it cannot be
// done it throws instead (see Journal::recover). CommandOutcome carries it, with recovery's message.
enum class RecoveryKind {
    Clean,        // nothing was interrupted
    KeptWhole,    // the change had been written whole; it is marked committed
    WasUntouched, // it had not written a byte; it is marked rolled back
    PutBack,      // its old bytes were written back
    Finished,     // an undo or redo around another program's change, found part-way: its bytes were
                  // written whole, since the journal keeps none of the other program's
};

// What restore writes back, or would, or what a journal keeps to write back: the pictures counted by where
// they start.
struct WrittenBack : ChangeCount {
    bool any() const { return pictures > 0 || crc; }
};

// Outside changes: another program's, found by the journal's map (change/outside_changes.h).
inline constexpr const char* kOutsideChangeName = "outside change";
// "1 block at 0x200000 (4,096 bytes)", "3 blocks at 0x200000, 0x340000 and 1 more (12,288 bytes)": an
// outside change's blocks.
std::string blocksText(const std::vector<JournalChange::Range>& blocks);
// The row's text: "outside change: 1 block at 0x200000 (4,096 bytes), first seen 2027-01-03 03:14".
std::string outsideChangeText(const JournalChange& change);

// One record as the history shows it.
JournalChange changeOf(const JournalRecord& record);

} // namespace x35
