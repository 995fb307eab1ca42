#pragma once

// Where a dump's journal lives. Beside the dump, as DUMP.x35journal (DUMP being its real path), when the
// dump has one name and its folder can take the journal; otherwise in the user's state folder, under a
// name made from the dump's identity (device and inode), where it does not travel with the dump.
//
// A name is not enough to find it again: a hard link made after the journal, or a rename of the dump after
// an interrupted change, leads to the file under a name the journal is not beside. So the state folder
// also holds an index, one small entry per dump named after its identity, that names where its journal
// lives; the entry is written before the journal's first record, and every opening (a reading command's
// too) looks beside the name, under the identity and where the index says. More than one journal found
// is an error, since nobody could say which one tells the truth; a place that cannot be looked into (an
// index or a folder this user cannot read) leaves the journal unknown, and nothing writes then.

#include "base/file_layer.h"
#include "flash/full_flash.h"

#include <string>
#include <vector>

namespace x35 {

inline constexpr const char* kJournalSuffix = kJournalNameSuffix.data();

// "demo.bin" -> "demo.bin.x35journal": the journal's name beside a dump, as the name was given.
std::string journalPathOf(const std::string& dumpPath);

struct JournalPlace {
    std::string path;       // where the journal is, or is to be made
    bool besideDump = true; // false: in the user's state folder
    // The names an output must never take: the journal's beside the dump and in the state folder,
    // whether or not a journal exists there yet, and where the index says it is.
    std::vector<std::string> names;
    // The dump whose journal this is: its entry in the index is named after it.
    FileIdentity dump;
    // Why a journal of this dump may exist where it could not be looked for, and where it looked; empty
    // when every place was looked into. A writing command refuses then, a reading one says it.
    std::string unknown;
};

// The state folder's journals: $XDG_STATE_HOME/x35skin/journals (~/.local/state when unset).
std::string journalStateFolder();

// Finds the journal of an open dump, or the place for a new one. Throws Error(Failed) naming both files
// when there is a journal in two places.
JournalPlace locateJournal(const FullFlash& dump);

// Throws Error(Failed) with place.unknown when the journal could not be looked for everywhere: a writing
// command that went on could start a second journal beside a first, or seal an interrupted change.
void requireJournalKnown(const JournalPlace& place);

// The journals that a regular file at path leaves behind when it is replaced by another dump (demo
// --force): the one beside it, and the state folder's when path is the file's only name (under another
// name the old file and its journal live on). With no file at path, the journal beside the name, which a
// dump deleted or moved away left; none for anything but a regular file.
std::vector<std::string> journalsOfFile(const std::string& path);

// Sets aside the journal of a dump that was replaced by another one, as JOURNAL.replaced (or .replaced-2,
// ... when taken), and gives its new name. Kept, not deleted: it still tells what the old file held.
// Throws Error(Failed) naming the journal.
std::string setReplacedJournalAside(const std::string& journal);

// What the notice of a journal kept away from its dump says: where it is, and that it does not travel
// with the dump. Empty for a journal beside its dump.
std::string journalPlaceNotice(const JournalPlace& place, const std::string& dumpName);

// Throws Error(Failed) when a journal could not be made at place (a folder the user cannot write, an
// index that cannot take its entry, a journal that could not be looked for), so that a dry run can say
// beforehand what the real run would meet. Creates nothing.
void checkJournalCanBeMade(const JournalPlace& place);
// The same for a journal that is there and would be replaced whole: its folder must take a new file.
void checkJournalCanBeReplaced(const std::string& journalPath);

// Readies place for the journal's next record: makes the folder of a journal kept in the state folder
// (only the user may enter it), and records in the index where the journal lives unless the index says
// so already. Throws Error(Failed) naming the folder or the index's entry.
void prepareJournalPlace(const JournalPlace& place);

// What every output must keep clear of while the dump is open: the dump under every name, and its
// journal under every name, existing or not.
OutputOptions outputsClearOf(const FullFlash& dump, const JournalPlace& place);
OutputOptions outputsClearOf(const FullFlash& dump);

} // namespace x35
