#pragma once

// Whether a journal may be acted on for the dump at hand; not for use outside the journal. Its bytes alone
// cannot tell. A torn last record is a crash's only when the dump is as the records before it leave it:
// otherwise the disk kept the dump's writes and lost the record's, and the dump may hold part of a change
// nobody can put back; unless what is left of it is the record of another program's change, whose append
// writes nothing into the dump: that one is dropped and the change noticed afresh. And a record is this
// dump's only when every range it writes is one that x35skin writes into it (a picture of its table, or its
// CRC pair): a journal copied in from another folder must not lay its bytes over this one.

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

// Steps around another program's change (change/outside_changes.h), as they are written and as a crash
// finds them afterwards.
// The CRC pair the bytes of image need, as the CRC pass computes it; none when its table is damaged.
std::optional<std::vector<uint8_t>> crcPairFor(const std::vector<uint8_t>& image, const std::string& name);
// When step writes the CRC pair: its side's bytes of it (the new ones when forward) and image's pair become
// the pair image needs, since the pair the change wrote fits bytes another program has changed since.
// Gives whether it did.
bool takeCrcAfresh(std::vector<uint8_t>& image, JournalRecord& step, bool forward, const std::string& name);
// The dump a step around another program's change leaves when the record's bytes of one side (the new
// ones when forward) are laid over image, the CRC pair taken afresh; step gets the record as written so.
std::vector<uint8_t> stepAroundTarget(const std::vector<uint8_t>& image, const JournalRecord& r, bool forward,
                                      const std::string& name, JournalRecord& step);
// Whether every block of image that the record's ranges do not meet is as map has it.
bool clearOfRecord(const std::vector<uint8_t>& image, const JournalRecord& r, const DumpMap& map);

// The row an outside change gets when the dump whose bytes image holds (found its map) is not as the
// journal last knew it: its blocks that differ from the journal's map (none without one), numbered after
// the journal's last record. Judging a torn last record needs it too: one of an outside change is known by
// its bytes.
JournalRecord outsideRecordOf(const ParsedJournal& j, const std::vector<uint8_t>& image, const DumpMap& found);
// The changed blocks (indexes of a map) as ranges of the dump, neighbours joined.
std::vector<WriteRange> rangesOfBlocks(const std::vector<uint32_t>& blocks, uint64_t dumpSize);

} // namespace x35::journal_detail
