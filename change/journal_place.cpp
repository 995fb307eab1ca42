#include "change/journal_place.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "base/platform.h"
#include "change/journal_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace x35 {

namespace {

std::string realOrAsGiven(const std::string& path) {
    return realPathOf(path).value_or(path);
}

bool exists(const std::string& path) {
    return linkStatusOf(path).has_value();
}

// Where the walk up a path's folders stops: the top of its tree ("/", "C:\"), or "." for a relative one.
bool isTopFolder(const std::string& folder) {
    return folder == "." || folderOf(folder) == folder;
}

// Whether a journal is at path, or why nobody can say: a folder on the way this user may not search.
enum class Found { No, Yes, Unknown };
Found lookFor(const std::string& path, std::string& why) {
    if (linkStatusOf(path))
        return Found::Yes;
    if (errno == ENOENT || errno == ENOTDIR)
        return Found::No;
    why = quoted(path) + " cannot be looked into (" + systemReason(errno) + ")";
    return Found::Unknown;
}

// The nearest folder of path that exists: a journal folder not yet made is made inside it.
std::string nearestExistingFolder(std::string folder) {
    while (!exists(folder) && !isTopFolder(folder))
        folder = folderOf(folder);
    return folder;
}

// A journal kept in the state folder is named after the dump's identity, which no rename or second name
// of the dump changes.
std::string keptJournalPath(const FileIdentity& id) {
    return joinPath(journalStateFolder(), identityName(id) + kJournalSuffix);
}

// The index's entry of a dump: the first line says what the file is, the rest is the journal's path.
constexpr std::string_view kIndexHead = "x35skin journal of this file:\n";

std::string indexEntryPath(const FileIdentity& id) {
    return joinPath(journalStateFolder(), identityName(id) + ".where");
}

struct IndexEntry {
    std::string journal; // empty: no entry
    std::string problem; // why the entry could not be read
};

IndexEntry readIndexEntry(const FileIdentity& id) {
    const std::string path = indexEntryPath(id);
    IndexEntry entry;
    std::string text;
    try {
        InputOptions options;
        options.maxSize = 64 * 1024;
        options.missingIsEmpty = true;
        text = readInputFile(path, options);
    } catch (const Error& e) {
        entry.problem = e.what();
        return entry;
    }
    if (text.empty())
        return entry;
    if (!text.starts_with(kIndexHead) || text.size() == kIndexHead.size())
        entry.problem = "the index entry " + quoted(path) + " is not one x35skin wrote";
    else
        entry.journal = text.substr(kIndexHead.size());
    return entry;
}

// The journal folders are the user's alone.
void makeJournalFolders(const std::string& folder) {
    if (const int err = makeFolders(folder, 0700))
        throw Error("Cannot make the journal folder " + quoted(folder) + ": " + systemReason(err),
                    ErrorKind::Failed);
}

} // namespace

std::string journalPathOf(const std::string& dumpPath) {
    return dumpPath + kJournalSuffix;
}

std::string journalStateFolder() {
    return joinPath(stateFolder(), "journals");
}

JournalPlace locateJournal(const FullFlash& dump) {
    const std::string real = realOrAsGiven(dump.path());
    const std::string beside = real + kJournalSuffix;
    JournalPlace place;
    place.dump = dump.identity();
    const std::string kept = keptJournalPath(place.dump);
    place.names = {beside, kept};
    if (dump.path() + kJournalSuffix != beside)
        place.names.push_back(dump.path() + kJournalSuffix);
    const IndexEntry indexed = readIndexEntry(place.dump);
    std::vector<std::string> places = {beside, kept};
    if (!indexed.journal.empty() && indexed.journal != beside && indexed.journal != kept) {
        places.push_back(indexed.journal);
        place.names.push_back(indexed.journal);
    }
    std::vector<std::string> found, unknown;
    if (!indexed.problem.empty())
        unknown.push_back(indexed.problem);
    for (const std::string& p : places) {
        std::string why;
        const Found f = lookFor(p, why);
        if (f == Found::Yes)
            found.push_back(p);
        else if (f == Found::Unknown)
            unknown.push_back(why);
    }
    if (found.size() > 1)
        throw Error("The flash " + quoted(dump.path()) + " has two journals, " + quoted(found[0]) + " and " +
                        quoted(found[1]) + "; nobody can say which one tells its changes. Move the one that "
                        "does not belong to it away.",
                    ErrorKind::Failed);
    if (!unknown.empty()) {
        std::string looked;
        for (size_t i = 0; i < places.size(); ++i)
            looked += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + quoted(places[i]);
        place.unknown = "Cannot tell whether " + quoted(dump.path()) + " has a journal: " + unknown.front() +
                        "; looked in " + looked + " and the index " + quoted(indexEntryPath(place.dump)) + ".";
    }
    if (!found.empty()) {
        place.besideDump = found.front() != kept;
        place.path = found.front();
        return place;
    }
    const bool oneName = dump.linkCount() == 1;
    place.besideDump = oneName && mayMakeFilesIn(folderOf(real));
    place.path = place.besideDump ? beside : kept;
    return place;
}

void requireJournalKnown(const JournalPlace& place) {
    if (!place.unknown.empty())
        throw Error(place.unknown + " Nothing was written.", ErrorKind::Failed);
}

std::vector<std::string> journalsOfFile(const std::string& path) {
    const std::optional<FileStatus> st = statusOf(path);
    if (!st) {
        if (errno != ENOENT)
            return {};
        // No file: a journal under its name was left by a dump deleted or moved away, and the new file
        // would take it for its own. Its name is the one the new file's journal will have.
        const std::string beside = joinPath(realOrAsGiven(folderOf(path)), baseNameOf(path) + kJournalSuffix);
        if (!exists(beside))
            return {};
        return {beside};
    }
    if (st->kind != FileKind::Regular)
        return {};
    std::vector<std::string> found;
    if (const std::string beside = realOrAsGiven(path) + kJournalSuffix; exists(beside))
        found.push_back(beside);
    // A file of several names lives on under the others once this one is replaced, and the state folder's
    // journal, named after its inode, is still theirs.
    const FileIdentity id{st->device, st->inode};
    if (st->links != 1)
        return found;
    if (const std::string kept = keptJournalPath(id); exists(kept))
        found.push_back(kept);
    // And the one the index names, beside a name the file had when its journal was made.
    const IndexEntry indexed = readIndexEntry(id);
    if (!indexed.journal.empty() && exists(indexed.journal) &&
        std::find(found.begin(), found.end(), indexed.journal) == found.end())
        found.push_back(indexed.journal);
    return found;
}

std::string setReplacedJournalAside(const std::string& journal) {
    return setJournalAside(journal, ".replaced");
}

std::string journalPlaceNotice(const JournalPlace& place, const std::string& dumpName) {
    if (!place.besideDump)
        return "The journal of " + quoted(dumpName) + " is kept in " + quoted(place.path) +
               " (the flash has more than one name, or its folder cannot take a file); it does not travel with "
               "the flash.";
    if (!place.names.empty() && place.path != place.names.front())
        return "The journal of " + quoted(dumpName) + " is " + quoted(place.path) +
               ", beside a name the flash had when the journal was made; it does not travel with the flash.";
    return {};
}

void checkJournalCanBeMade(const JournalPlace& place) {
    requireJournalKnown(place);
    if (readIndexEntry(place.dump).journal != place.path) {
        const std::string index = indexEntryPath(place.dump);
        const std::string folder = nearestExistingFolder(folderOf(index));
        if (!exists(index) ? !mayMakeFilesIn(folder) : !mayMakeFilesIn(folderOf(index)))
            throw Error("The journal " + quoted(place.path) + " could not be made: where it lives could not be "
                        "recorded in " + quoted(index) + ", since " + quoted(folder) +
                        " does not let this user make files in it (" + errorText(EACCES) + ").",
                        ErrorKind::Failed);
    }
    if (exists(place.path))
        return;
    const std::string folder = nearestExistingFolder(folderOf(place.path));
    if (!mayMakeFilesIn(folder))
        throw Error("The journal " + quoted(place.path) + " could not be made: " + quoted(folder) +
                        " does not let this user make files in it (" + errorText(EACCES) + ").",
                    ErrorKind::Failed);
}

void checkJournalCanBeReplaced(const std::string& journalPath) {
    const std::string folder = folderOf(journalPath);
    if (!mayMakeFilesIn(folder))
        throw Error("The journal " + quoted(journalPath) + " could not be written anew: " + quoted(folder) +
                        " does not let this user make files in it (" + errorText(EACCES) + ").",
                    ErrorKind::Failed);
}

void prepareJournalPlace(const JournalPlace& place) {
    requireJournalKnown(place);
    if (!place.besideDump)
        makeJournalFolders(folderOf(place.path));
    if (readIndexEntry(place.dump).journal == place.path)
        return;
    const std::string index = indexEntryPath(place.dump);
    makeJournalFolders(folderOf(index));
    OutputOptions options;
    options.failurePrefix = "Cannot record where the journal " + quoted(place.path) + " lives, in ";
    replaceFile(index, std::string(kIndexHead) + place.path, options);
}

OutputOptions outputsClearOf(const FullFlash& dump, const JournalPlace& place) {
    OutputOptions options = dump.outputOptions();
    // The journal holds the way back: an output over it would lose every undo.
    for (const std::string& name : place.names)
        options.protectName(name, "the journal of the flash being worked on");
    return options;
}

OutputOptions outputsClearOf(const FullFlash& dump) {
    return outputsClearOf(dump, locateJournal(dump));
}

} // namespace x35
