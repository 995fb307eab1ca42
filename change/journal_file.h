#pragma once

#include "base/file_layer.h"
#include "change/journal_format.h"

#include <cstdint>
#include <functional>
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
// Reads more of a journal that readJournal read in part, through the reader use is given: use's answer,
// and Error as readJournal throws it.
bool readJournalFurther(const std::string& path, const std::function<bool(const JournalReader&)>& use);

// Makes path hold exactly bytes, or leaves it as it was: a temporary file beside it is written and
// synced, renamed over it, and then the folder is synced so that the new name survives a power loss.
void replaceJournalFile(const std::string& path, std::span<const uint8_t> bytes);
// The same with the bytes from writer, which may read the journal as it still is (readJournalFurther).
void replaceJournalFile(const std::string& path, const OutputWriter& writer);

// Writes bytes at offset at (cutting off whatever lay from there on, such as a torn record) and syncs.
// On failure the journal is cut back to at, so a half-written record never stays behind.
// With start, the header's offset of the oldest record kept moves from start->from to start->to in the
// same sync (back to from when the append fails).
struct StartMove {
    uint64_t from = 0;
    uint64_t to = 0;
};
void appendToJournal(const std::string& path, uint64_t at, std::span<const uint8_t> bytes,
                     std::optional<StartMove> start = std::nullopt);

// Rewrites the state byte of the record starting at recordOffset and syncs.
void writeRecordState(const std::string& path, uint64_t recordOffset, RecordState state);

// Renames the journal to path + suffix (or path + suffix + "-2", "-3", ... when taken) and gives the new
// name. The journal is kept, not deleted: it may be all that is left of what a dump held.
std::string setJournalAside(const std::string& path, const std::string& suffix);

} // namespace x35
