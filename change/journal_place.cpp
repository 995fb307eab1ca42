#include "change/journal_place.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/journal_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35 {

namespace {

std::string realPathOf(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether this process may make a file in folder: root may anywhere that is not mounted read-only, which
// access() answers too.
bool canMakeFileIn(const std::string& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The nearest folder of path that exists: a journal folder not yet made is made inside it.
std::string nearestExistingFolder(std::string folder) {
    while (!exists(folder) && folder != "/" && folder != ".")
        folder = folderOf(folder);
    return folder;
}

// A journal kept in the state folder is named after the dump's device and inode, which no rename or
// second name of the dump changes.
std::string keptJournalPath(const FileIdentity& id) {
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(id.device),
                  static_cast<unsigned long long>(id.inode));
    return journalStateFolder() + "/" + name + kJournalSuffix;
}

} // namespace

std::string journalPathOf(const std::string& dumpPath) {
    return dumpPath + kJournalSuffix;
}

std::string journalStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] ? home : "/tmp") + "/.local/state";
    }
    return base + "/x35skin/journals";
}

JournalPlace locateJournal(const FullFlash& dump) {
    const std::string real = realPathOf(dump.path());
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
    place.besideDump = oneName && canMakeFileIn(folderOf(real));
    place.path = place.besideDump ? beside : kept;
    return place;
}

std::vector<std::string> journalsOfFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return {};
        // No file: a journal under its name was left by a dump deleted or moved away, and the new file
        // would take it for its own. Its name is the one the new file's journal will have.
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string beside = realPathOf(folderOf(path)) + "/" + name + kJournalSuffix;
        if (!exists(beside))
            return {};
        return {beside};
    }
    if (!S_ISREG(st.st_mode))
        return {};
    std::vector<std::string> found;
    if (const std::string beside = realPathOf(path) + kJournalSuffix; exists(beside))
        found.push_back(beside);
    // A file of several names lives on under the others once this one is replaced, and the state folder's
    // journal, named after its inode, is still theirs.
    const std::string kept =
        keptJournalPath({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    if (st.st_nlink == 1 && exists(kept))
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
    if (!canMakeFileIn(folder))
        throw Error("The journal " + quoted(place.path) + " could not be made: " + quoted(folder) +
                        " does not let this user make files in it (" + std::strerror(EACCES) + ").",
                    ErrorKind::Failed);
}

void checkJournalCanBeReplaced(const std::string& journalPath) {
    const std::string folder = folderOf(journalPath);
    if (!canMakeFileIn(folder))
        throw Error("The journal " + quoted(journalPath) + " could not be written anew: " + quoted(folder) +
                        " does not let this user make files in it (" + std::strerror(EACCES) + ").",
                    ErrorKind::Failed);
}

void makeJournalFolder(const JournalPlace& place) {
    if (place.besideDump)
        return;
    const std::string folder = folderOf(place.path);
    std::vector<std::string> missing;
    for (std::string f = folder; !exists(f) && f != "/" && f != "."; f = folderOf(f))
        missing.push_back(f);
    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
        if (::mkdir(f->c_str(), 0700) != 0 && errno != EEXIST)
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
