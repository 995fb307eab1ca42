#pragma once

#include "change/journal_format.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace x35 {

// The journal file's few operations, each synced before it returns and each throwing Error with the
// journal's path and the reason. Nothing here touches the dump.

// The largest journal file that is read at all. A journal kept within its bound (kJournalMaxBytes, 32 MiB)
// and a torn append of the largest record there is (an S35 with every picture 255 x 255: about 9.2 MB of
// old and new bytes) fit in it with room; anything longer was not written by x35skin, and reading it
// would cost its length in memory before a word could be said about it.
inline constexpr uint64_t kJournalMaxFileSize = uint64_t{64} << 20;

// The journal read as parseJournal does, or nothing when there is none. One longer than
// kJournalMaxFileSize is damaged, its length known from fstat before a byte of it is read. A read that
// fails or stops short inside the file throws Error(Failed) naming the journal and the offset: only the
// file's end can make a record torn.
std::optional<ParsedJournal> readJournal(const std::string& path, uint64_t dumpSize, RecordBytes recordBytes);

// Makes path hold exactly bytes, or leaves it as it was: a temporary file beside it is written and
// synced, renamed over it, and then the folder is synced so that the new name survives a power loss.
void replaceJournalFile(const std::string& path, std::span<const uint8_t> bytes);

// Writes bytes at offset at (cutting off whatever lay from there on, such as a torn record) and syncs.
// On failure the journal is cut back to at, so a half-written record never stays behind.
void appendToJournal(const std::string& path, uint64_t at, std::span<const uint8_t> bytes);

// Rewrites the header's offset of the oldest record kept and syncs.
void writeJournalStart(const std::string& path, uint64_t firstRecord);

// Rewrites the state byte of the record starting at recordOffset and syncs.
void writeRecordState(const std::string& path, uint64_t recordOffset, RecordState state);

// Renames the journal to path + suffix (or path + suffix + "-2", "-3", ... when taken) and gives the new
// name. The journal is kept, not deleted: it may be all that is left of what a dump held.
std::string setJournalAside(const std::string& path, const std::string& suffix);

} // namespace x35
