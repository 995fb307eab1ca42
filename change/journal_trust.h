#pragma once

// Whether a journal may be acted on for the dump at hand; not for use outside the journal. Its bytes alone
// cannot tell. A torn last record is a crash's only when the dump is as the records before it leave it:
// otherwise the disk kept the dump's writes and lost the record's, and the dump may hold part of a change
// nobody can put back. And a record is this dump's only when every range it writes is one that x35skin
// writes into it (a picture of its table, or its CRC pair): a journal copied in from another folder must
// not lay its bytes over this one.

#include "flash/full_flash.h"
#include "change/journal_format.h"

#include <optional>
#include <string>
#include <vector>

namespace x35::journal_detail {

struct LoadedJournal {
    bool exists = false;
    // Status Ok only when the journal can be trusted with this dump; else problem says why, ready to
    // follow "The journal ... ".
    ParsedJournal parsed;
    // Whether a record read was in flight, judged before the ranges: a journal with a change to settle
    // stops the command when it is not this dump's, one without is only set aside.
    bool unsettled = false;
    // Whether it was read whole and found foreign by its ranges alone (not this dump's pictures).
    bool rangesForeign = false;
};
// The journal of the dump, read and judged; reads only, and throws Error when a read fails. With HeadsOnly
// only the last record holds its ranges (enough to settle or append, not to undo), and only they are
// judged. The dump is read whole only to judge a torn last record; image, when given, is the dump's bytes.
LoadedJournal loadJournal(const FullFlash& dump, const std::string& path, RecordBytes recordBytes,
                          const std::vector<uint8_t>* image = nullptr);

std::vector<uint8_t> readWholeDump(const FullFlash& dump);

// The record whose change, undo or redo was interrupted; there is at most one.
const JournalRecord* unsettledRecord(const std::vector<JournalRecord>& records);
// The hash the dump has when it is as the journal last left it.
std::optional<Hash128> expectedState(const std::vector<JournalRecord>& records);
// Whether the dump whose hash is now is as the journal last knew it: as its newest map says, or as its
// records leave it (a journal without maps, or a map that could not be appended).
bool matchesLastKnown(const ParsedJournal& parsed, const Hash128& now);

} // namespace x35::journal_detail
