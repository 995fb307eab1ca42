#pragma once

// What journal.cpp and journal_steps.cpp share; not for use outside the journal.

#include "flash/journal.h"

#include <optional>

namespace x35::journal_detail {

struct LoadedJournal {
    bool exists = false;
    ParsedJournal parsed;
};
// Without ranges only the last record holds its ranges: enough to settle or append, not to undo.
LoadedJournal loadJournal(const std::string& path, uint64_t dumpSize, bool withRanges);
std::string setAsideSuffix(ParsedJournal::Status status);

JournalChange changeOf(const JournalRecord& record);
// "skin-insert, 2026-12-22 10:31", or "undo of skin-insert, ..." while the record is being undone.
std::string operationLabel(const JournalRecord& record);

// The record whose change, undo or redo was interrupted; there is at most one.
const JournalRecord* unsettledRecord(const std::vector<JournalRecord>& records);
// The hash the dump has when it is as the journal last left it.
std::optional<Hash128> expectedState(const std::vector<JournalRecord>& records);

std::vector<uint8_t> readWholeDump(const FullFlash& dump);
// Writes the record's old bytes (last range first) or its new bytes into the dump, and syncs.
void writeBytes(FullFlash& dump, const JournalRecord& record, bool oldBytes);

} // namespace x35::journal_detail
