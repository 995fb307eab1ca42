#include "change/journal_place.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "base/platform.h"
#include "change/journal_file.h"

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

// The nearest folder of path that exists: a journal folder not yet made is made inside it.
std::string nearestExistingFolder(std::string folder) {
    while (!exists(folder) && !isTopFolder(folder))
        folder = folderOf(folder);
    return folder;
}

// A journal kept in the state folder is named after the dump's device and inode, which no rename or
// second name of the dump changes.
std::string keptJournalPath(const FileIdentity& id) {
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(id.device),
                  static_cast<unsigned long long>(id.inode));
    return joinPath(journalStateFolder(), std::string(name) + kJournalSuffix);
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
    const std::string kept = keptJournalPath(dump.identity());
    JournalPlace place;
    place.names = {beside, kept};
    if (dump.path() + kJournalSuffix != beside)
        place.names.push_back(dump.path() + kJournalSuffix);
    const bool hasBeside = exists(beside), hasKept = exists(kept);
    if (hasBeside && hasKept)
        throw Error("The flash " + quoted(dump.path()) + " has two journals, " + quoted(beside) + " and " +
                        quoted(kept) + "; nobody can say which one tells its changes. Move the one that "
                        "does not belong to it away.",
                    ErrorKind::Failed);
    if (hasBeside || hasKept) {
        place.besideDump = hasBeside;
        place.path = hasBeside ? beside : kept;
        return place;
    }
    const bool oneName = dump.linkCount() == 1;
    place.besideDump = oneName && mayMakeFilesIn(folderOf(real));
    place.path = place.besideDump ? beside : kept;
    return place;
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
    const std::string kept = keptJournalPath({st->device, st->inode});
    if (st->links == 1 && exists(kept))
        found.push_back(kept);
    return found;
}

std::string setReplacedJournalAside(const std::string& journal) {
    return setJournalAside(journal, ".replaced");
}

std::string journalPlaceNotice(const JournalPlace& place, const std::string& dumpName) {
    if (place.besideDump)
        return {};
    return "The journal of " + quoted(dumpName) + " is kept in " + quoted(place.path) +
           " (the flash has more than one name, or its folder cannot take a file); it does not travel with "
           "the flash.";
}

void checkJournalCanBeMade(const JournalPlace& place) {
    if (exists(place.path))
        return;
    const std::string folder = nearestExistingFolder(folderOf(place.path));
    if (!mayMakeFilesIn(folder))
        throw Error("The journal " + quoted(place.path) + " could not be made: " + quoted(folder) +
                        " does not let this user make files in it (" + errorText(EACCES) + ").",
                    ErrorKind::Failed);
}

void makeJournalFolder(const JournalPlace& place) {
    if (place.besideDump)
        return;
    const std::string folder = folderOf(place.path);
    std::vector<std::string> missing;
    for (std::string f = folder; !exists(f) && !isTopFolder(f); f = folderOf(f))
        missing.push_back(f);
    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
        if (fileCalls().mkdir(f->c_str(), 0700) != 0 && errno != EEXIST)
            throw Error("Cannot make the journal folder " + quoted(*f) + ": " + systemReason(errno),
                        ErrorKind::Failed);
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
