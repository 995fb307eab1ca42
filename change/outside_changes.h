#pragma once

// Changes another program made to a dump: a hex editor's byte, a flasher's write. The journal keeps a map
// of the dump as it last knew it (a hash of every 4 KiB block, change/journal_format.h); the writing session
// compares the dump with it when it opens the dump and before every change, and records the blocks that
// differ as a row of the history of their own, so that the tool's own changes can still be undone around
// them. A journal that does not describe the dump at all (another file copied over it) is set aside
// instead, and the command goes on with a new one.

#include "change/journal_format.h"
#include "change/journal_types.h"
#include "flash/full_flash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace x35 {

// Before recovery: a journal whose records are not this dump's (their ranges are no pictures of it, or it
// belongs to a dump of another size) and that has no change to settle is set aside, and the command goes on
// with a new one. Gives the one line that says so; empty when nothing was done. One with a change to settle
// is left for recovery, which stops there.
std::string setAsideIfNotThisDumps(const FullFlash& dump, const std::string& journalPath);

// After recovery, and before every change: what the session says about the dump whose bytes image holds,
// as against its journal's last known state. Records an outside change (and a map of the dump as found),
// or sets aside a journal that does not describe the dump at all; empty when the dump is as the journal
// last knew it, or there is no journal. Throws Error when the journal cannot be written.
struct OutsideNotice {
    std::string text;
    // The blocks found changed, as file offsets and lengths; empty when the journal was set aside.
    std::vector<WriteRange> blocks;
    bool setAside = false;
};
// FindOnly writes nothing: it gives the blocks (and setAside for a journal that does not describe the
// dump), for a session between its opening and a change to decide whether the change may go on.
enum class Noticing { Record, FindOnly };
// map, when given, is image's (the writing session's), which spares hashing it again.
OutsideNotice noticeOutsideChange(const FullFlash& dump, const std::string& journalPath,
                                  const std::vector<uint8_t>& image, Noticing noticing = Noticing::Record,
                                  const DumpMap* map = nullptr);

// After a write into the dump that the journal made (a change, an undo or redo, a recovery): appends a map
// of the dump as image holds it, so that the next opening knows where another program wrote since. Gives
// false when it could not (the journal then falls back on its records' hashes, and says nothing).
bool appendMapOf(const std::string& journalPath, const FullFlash& dump, const std::vector<uint8_t>& image);
// The same for the writing session's image, whose map it holds already.
bool appendMapOf(const std::string& journalPath, const FullFlash& dump, const DumpImage& image);

} // namespace x35

namespace x35::journal_detail {

// Undo, redo and restore across outside changes, for the journal's own files. The journal's records say
// how the whole dump was around each change; once another program wrote, the dump is in none of those
// states, and a step is then made of the change's own ranges alone.

// Whether the journal holds an outside change and the dump is as the journal last knew it: then steps
// are made around outside changes.
bool stepsAroundOutside(const ParsedJournal& j, const std::vector<uint8_t>& image);

// The steps of chain as records that take the dump from the bytes image holds now (their start side is
// what it holds) to their own other side in their ranges, the CRC pair computed afresh for the bytes then
// when the change wrote it; image is laid over on the way. Refusal, when not empty, names the ranges that
// another program changed, and nothing is to be written; said is what the steps kept and wrote.
struct StepsAround {
    std::string refusal;
    std::vector<JournalRecord> steps;
    std::vector<std::string> said;
};
StepsAround planStepsAround(const FullFlash& dump, const ParsedJournal& j, std::vector<uint8_t>& image,
                            const std::vector<const JournalRecord*>& chain, StepDirection direction,
                            Overlap overlap);

// Whether the journal still describes the dump whose bytes image holds: as it last knew it, or with the
// few blocks another program changed since (always, without a map: nothing then says otherwise).
bool describesDump(const ParsedJournal& j, const std::vector<uint8_t>& image);

// "Kept what another program changed since change 3: 1 block at 0x200000 (4,096 bytes)."; empty when no
// outside change follows the record at fileOffset.
std::string keptOutsideText(const ParsedJournal& j, uint64_t fileOffset, const std::string& since);

} // namespace x35::journal_detail
