#include "base/file_layer.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace x35 {

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0)
        fileCalls().close(m_fd);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            fileCalls().close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int FileDescriptor::close() {
    if (m_fd < 0)
        return 0;
    const int fd = std::exchange(m_fd, -1);
    // Linux frees the descriptor even when close reports an error, so it is never retried; so does Windows.
    return fileCalls().close(fd) == 0 ? 0 : errno;
}

std::optional<FileIdentity> identityOfPath(const std::string& path) {
    const std::optional<FileStatus> st = statusOf(path);
    if (!st)
        return std::nullopt;
    return FileIdentity{st->device, st->inode};
}

FileIdentity identityOfDescriptor(int fd) {
    FileStatus st;
    if (fileCalls().fstat(fd, &st) != 0)
        return {};
    return FileIdentity{st.device, st.inode};
}

std::optional<std::string> currentNameOf(int fd) {
    // The system keeps the name of an open file up to date through renames; it is believed only where it
    // still leads to the same file.
    const std::optional<std::string> path = nameOfOpenFile(fd);
    if (!path || identityOfPath(*path) != identityOfDescriptor(fd))
        return std::nullopt;
    return path;
}

std::string identityName(const FileIdentity& identity) {
    char name[40];
    std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(identity.device),
                  static_cast<unsigned long long>(identity.inode));
    return name;
}

int writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const int64_t n = fileCalls().write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitUntilWritable(fd);
            continue;
        }
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::string systemReason(int err) {
    switch (err) {
    case EFBIG:
        return "file too large for this process's file-size limit";
    case ENOSPC:
        return "no space left on the disk";
    case EROFS:
        return "the file system is read-only";
    // What chattr +i (or +a) makes of every change to a file, and of a rename over it or in its folder;
    // strerror's words alone read as a matter of rights, which root does not lack.
    case EPERM:
        return errorText(err) +
               " (the file or its folder is immutable or append-only, chattr +i or +a, as lsattr shows)";
    default:
        return errorText(err);
    }
}

void OutputStream::write(std::span<const uint8_t> bytes) {
    if (const int err = writeAll(m_fd, bytes.data(), bytes.size()); err != 0)
        throw Error("writing " + std::to_string(bytes.size()) + " bytes after " + std::to_string(m_written) +
                        ": " + systemReason(err),
                    ErrorKind::Failed);
    m_written += bytes.size();
}

void OutputStream::write(std::string_view text) {
    write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

namespace {

[[noreturn]] void fail(const OutputOptions& o, const std::string& path, const std::string& why,
                       ErrorKind kind = ErrorKind::Failed) {
    throw Error(o.failurePrefix + path + ": " + why, kind);
}

const ProtectedFile* protectedAt(const FileIdentity& target, const OutputOptions& o) {
    for (const ProtectedFile& p : o.protectedFiles)
        if (p.identity == target)
            return &p;
    return nullptr;
}

[[noreturn]] void refuseProtected(const ProtectedFile& p) {
    throw Error(p.name + " is " + p.role + "; choose another file", ErrorKind::Usage);
}

// Where a name leads: the end of the links at it, or, for a name not taken yet, its folder as realpath
// gives it with the last component; the same file or the same future file gives the same text.
std::string resolvedName(const std::string& path) {
    std::string name = path;
    // As many links as the kernel follows before it gives up with ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        if (std::optional<std::string> real = realPathOf(name))
            return *real;
        const std::optional<std::string> to = linkTargetOf(name);
        if (!to)
            break;
        name = isAbsolutePath(*to) ? *to : joinPath(folderOf(name), *to);
    }
    const std::optional<std::string> folder = realPathOf(folderOf(name));
    if (!folder)
        return name;
    return joinPath(*folder, baseNameOf(name));
}

// Whether fd is a regular file that begins as a journal does.
bool beginsAsJournal(int fd) {
    FileStatus st;
    if (fileCalls().fstat(fd, &st) != 0 || st.kind != FileKind::Regular || st.size < kJournalFileMagic.size())
        return false;
    char head[kJournalFileMagic.size()];
    return fileCalls().pread(fd, head, sizeof head, 0) == static_cast<int64_t>(sizeof head) &&
           std::string_view(head, sizeof head) == kJournalFileMagic;
}

[[noreturn]] void refuseJournal(const std::string& path) {
    throw Error(path + " is a journal of x35skin, the way back of a flash's changes; no output replaces a "
                       "journal: choose another file",
                ErrorKind::Usage);
}

void refuseIfProtected(const FileIdentity& target, const OutputOptions& o) {
    if (const ProtectedFile* p = protectedAt(target, o))
        refuseProtected(*p);
}

} // namespace

// What the rule found of an output's name, for the writing that follows.
struct OutputRule::Looked {
    std::optional<FileStatus> status; // links followed; none when nothing is there
    int statusErr = 0;                // why there is none
    bool danglingLink = false;        // a symbolic link at the name, to nothing
    std::string place;                // where the name leads (resolvedName)
    bool noLinkAtName = false;        // the name is no link, so place is the file's real path
};

OutputRule::OutputRule(const OutputOptions& options) : m_options(options) {
    for (const ProtectedName& p : options.protectedNames)
        m_protectedPlaces.push_back(resolvedName(p.name));
}

OutputRule::~OutputRule() = default;

std::string OutputRule::placeIn(const std::string& folder, const std::string& name, bool exists,
                                const std::string& path) {
    auto [at, fresh] = m_realFolders.try_emplace(folder);
    if (fresh)
        at->second = realPathOf(folder);
    // A folder that cannot be resolved leaves the name as it was given, as resolvedName does.
    if (!at->second)
        return path;
    return exists ? realPathInFolder(*at->second, name) : joinPath(*at->second, name);
}

OutputRule::Looked OutputRule::look(const std::string& path) {
    const OutputOptions& o = m_options;
    Looked l;
    if (o.dashIsStdout && path == "-") {
        refuseIfProtected(identityOfDescriptor(kStandardOutput), o);
        return l;
    }
    const std::string name = baseNameOf(path);
    const std::optional<FileStatus> link = linkStatusOf(path);
    const int linkErr = errno;
    if (name.empty() || name == "." || name == ".." || (link && link->kind == FileKind::SymbolicLink)) {
        l.status = statusOf(path);
        l.statusErr = errno;
        l.danglingLink = !l.status && link;
        l.place = resolvedName(path);
    } else {
        // No link at the name: it leads into its folder's real path, resolved once per folder; what stat
        // would say of it, lstat said (the folders above are followed alike).
        l.status = link;
        l.statusErr = linkErr;
        l.noLinkAtName = true;
        l.place = placeIn(folderOf(path), name, link.has_value(), path);
    }
    if (l.status)
        refuseIfProtected(FileIdentity{l.status->device, l.status->inode}, o);
    for (size_t i = 0; i < m_protectedPlaces.size(); ++i)
        if (m_protectedPlaces[i] == l.place)
            throw Error(o.protectedNames[i].name + " is " + o.protectedNames[i].role + "; choose another file",
                        ErrorKind::Usage);
    // A journal under any name, beside its dump or set aside, of the dump at work or of any other.
    if (!o.journalRewrite && (path.ends_with(kJournalNameSuffix) || l.place.ends_with(kJournalNameSuffix)))
        refuseJournal(path);
    if (!l.status || l.status->kind != FileKind::Regular)
        return l;
    const FileDescriptor fd(fileCalls().open(path.c_str(), OpenRead | OpenNonBlocking));
    if (!fd.valid())
        return l;
    if (!o.journalRewrite && beginsAsJournal(fd.get()))
        refuseJournal(path);
    // Both programs hold a lock on a dump for as long as it is open, exclusive for a writer and the window,
    // shared for a reader: a lock that cannot be taken at once says the file is some program's open flash,
    // which a rename would swap away from under it. The lock is let go at once, by the close.
    if (fileCalls().lock(fd.get(), Lock::Exclusive) != 0 && errno == EWOULDBLOCK)
        throw Error(path + " is a flash open in another program; choose another file", ErrorKind::Usage);
    return l;
}

void OutputRule::check(const std::string& path) {
    look(path);
}

namespace {

void runWriter(const OutputWriter& writer, OutputStream& stream, const OutputOptions& o,
               const std::string& path) {
    try {
        writer(stream);
    } catch (const Error& e) {
        fail(o, path, e.what(), e.kind());
    }
}

// Whether a file written into directly is cut to nothing first: a device or a FIFO cannot be, the file a
// shell's redirection opened must be.
enum class Truncation { Keep, Truncate };

const DirectOutputNotice* g_directNotice = nullptr;

// Said before the open, which for a FIFO waits for its reader: the user learns what the wait is.
void tellDirect(const std::string& path, FileKind kind) {
    const char* what = kind == FileKind::Fifo             ? "a FIFO"
                       : kind == FileKind::Socket          ? "a socket"
                       : kind == FileKind::CharacterDevice ? "a character device"
                                                           : nullptr;
    if (!what || !g_directNotice || !*g_directNotice)
        return;
    (*g_directNotice)("writing into " + quoted(path) + " (" + what + "), not a file: " +
                      (kind == FileKind::CharacterDevice ? "the device takes the bytes and no file keeps them"
                                                         : "nothing is kept if the reader goes away"));
}

void writeDirectly(const std::string& path, Truncation truncation, const OutputWriter& writer,
                   const OutputOptions& o, FileKind kind = FileKind::Regular) {
    tellDirect(path, kind);
    // No O_NONBLOCK: a FIFO waits for its reader and a full pipe for room, as cp does.
    const unsigned flags = OpenWrite | (truncation == Truncation::Truncate ? OpenTruncate : 0u);
    FileDescriptor fd(fileCalls().open(path.c_str(), flags));
    if (!fd.valid())
        fail(o, path, systemReason(errno));
    FileStatus st;
    if (fileCalls().fstat(fd.get(), &st) != 0)
        fail(o, path, systemReason(errno));
    refuseIfProtected(FileIdentity{st.device, st.inode}, o);
    OutputStream stream(fd.get(), path);
    runWriter(writer, stream, o, path);
    if (const int err = fd.close(); err != 0)
        fail(o, path, systemReason(err));
}

// The temporary files of saves of the names that were killed before their rename, found by one listing of
// the folder. A save holds a lock on its temporary file until it is done, so a file that can be locked
// belongs to no running save.
void removeAbandonedTemporaries(const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& file : namesIn(folder)) {
        // ".NAME.01234567.tmp"
        if (file.size() < 14 || file.front() != '.' || !file.ends_with(".tmp"))
            continue;
        const std::string name = file.substr(1, file.size() - 14);
        if (file[file.size() - 13] != '.' || std::find(names.begin(), names.end(), name) == names.end())
            continue;
        const std::string path = joinPath(folder, file);
        FileDescriptor fd(fileCalls().open(path.c_str(), OpenRead | OpenNoFollow | OpenNonBlocking));
        // Closed before it is removed: Windows removes no file that is open.
        if (fd.valid() && fileCalls().lock(fd.get(), Lock::Exclusive) == 0 && fd.close() == 0)
            fileCalls().unlink(path.c_str());
    }
}

// A unique name beside the target that no one else has: O_EXCL makes the creation fail when it exists,
// and O_NOFOLLOW keeps a planted symbolic link from redirecting the write.
FileDescriptor createTemporary(const std::string& folder, const std::string& name, std::string& temp,
                               const OutputOptions& o, const std::string& path) {
    // Seeded once per thread: a random device opened per file cost more than the file's own write in an
    // output of hundreds of files. O_EXCL, not the numbers, keeps two names apart.
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        temp = joinPath(folder, "." + name + suffix);
        FileDescriptor fd(
            fileCalls().open(temp.c_str(), OpenWrite | OpenCreate | OpenExclusive | OpenNoFollow, 0666));
        if (fd.valid()) {
            fileCalls().lock(fd.get(), Lock::Exclusive);
            return fd;
        }
        // A folder that is not there is said as that: the temporary file is ours, not the user's word.
        if (errno == ENOENT || errno == ENOTDIR)
            fail(o, path, "the folder " + quoted(folder) + " does not exist");
        if (errno != EEXIST)
            fail(o, path, "cannot create a temporary file in " + quoted(folder) + ": " + systemReason(errno));
    }
    fail(o, path, "cannot find a free temporary name in " + quoted(folder));
}

void syncFolder(const std::string& folder, const OutputOptions& o, const std::string& path) {
    FileDescriptor dir(fileCalls().open(folder.c_str(), OpenRead | OpenFolder));
    // Some file systems cannot flush a folder (EINVAL); the rename is then as durable as they make it.
    if (dir.valid() && fileCalls().fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS)
        fail(o, path,
             "the new file is in place, but its folder could not be flushed: " + systemReason(errno));
}

// Whether a staged file is flushed on its own, or later with the rest of its batch in one wait.
enum class Flush { Now, WithTheBatch };

// The new file under a temporary name beside target, written, given the old file's mode (and, for root,
// its owner), flushed (or left for its batch to flush) and closed: nothing of the target has changed yet.
// Gives the temporary name.
std::string stageReplacement(const std::string& path, const std::string& target, const FileStatus* old,
                             const OutputWriter& writer, const OutputOptions& o, Flush flush = Flush::Now) {
    const std::string folder = folderOf(target);
    const std::string name = baseNameOf(target);
    std::string temp;
    FileDescriptor fd = createTemporary(folder, name, temp, o, path);
    try {
        OutputStream stream(fd.get(), path);
        runWriter(writer, stream, o, path);
        if (old) {
            if (fileCalls().fchmod(fd.get(), old->permissions) != 0)
                fail(o, path, systemReason(errno));
            if (fileCalls().fchown(fd.get(), old->owner, old->group) != 0) {
            }
        }
        // The bytes are on the disk before the name moves, and the folder after it: after a crash the
        // folder holds either the old file or the new one, each whole.
        if (flush == Flush::Now && fileCalls().fsync(fd.get()) != 0)
            fail(o, path, systemReason(errno));
        if (const int err = fd.close(); err != 0)
            fail(o, path, systemReason(err));
    } catch (...) {
        // Closed before it is removed: Windows removes no file that is open.
        fd.close();
        fileCalls().unlink(temp.c_str());
        throw;
    }
    return temp;
}

void writeReplacing(const std::string& path, const std::string& target, const FileStatus* old,
                    const OutputWriter& writer, const OutputOptions& o) {
    const std::string temp = stageReplacement(path, target, old, writer, o);
    try {
        if (o.replaceExisting) {
            if (fileCalls().rename(temp.c_str(), target.c_str()) != 0)
                fail(o, path, systemReason(errno));
        } else if (fileCalls().renameNoReplace(temp.c_str(), target.c_str()) != 0) {
            // A file that appeared meanwhile is never replaced.
            fail(o, path,
                 errno == EEXIST ? "the file already exists; use --force to replace it."
                                 : systemReason(errno),
                 errno == EEXIST ? ErrorKind::Unusable : ErrorKind::Failed);
        }
    } catch (...) {
        fileCalls().unlink(temp.c_str());
        throw;
    }
    const std::string folder = folderOf(target);
    syncFolder(folder, o, path);
    removeAbandonedTemporaries(folder, {baseNameOf(target)});
}

// Where an output goes, checked by the one rule: how it is written. Direct for a device, a FIFO or a
// descriptor of this process (target empty); else the regular file to replace, or none yet (old empty).
struct OutputTarget {
    bool direct = false;
    Truncation truncation = Truncation::Keep;
    std::string target;
    std::optional<FileStatus> old;
    FileKind kind = FileKind::Regular; // what a direct output is
};

OutputTarget outputTargetOf(const std::string& path, OutputRule& rule, const OutputOptions& o) {
    if (path.empty())
        fail(o, path, "no file name was given", ErrorKind::Usage);
    const OutputRule::Looked l = rule.look(path);
    if (!l.status) {
        if (l.statusErr == ENOENT && l.danglingLink)
            fail(o, path, "it is a symbolic link to a file that does not exist", ErrorKind::Unusable);
        if (l.statusErr != ENOENT)
            fail(o, path, systemReason(l.statusErr), ErrorKind::Unusable);
        return {false, Truncation::Keep, path, std::nullopt};
    }
    const FileStatus& st = *l.status;
    if (st.kind == FileKind::Folder)
        fail(o, path, "it is a folder", ErrorKind::Unusable);
    if (st.kind == FileKind::BlockDevice)
        fail(o, path, "it is a block device; this tool never writes one", ErrorKind::Unusable);
    if (st.kind == FileKind::CharacterDevice || st.kind == FileKind::Fifo || st.kind == FileKind::Socket)
        return {true, Truncation::Keep, {}, std::nullopt, st.kind};
    if (namesOwnDescriptor(path))
        return {true, Truncation::Truncate, {}, std::nullopt};
    if (!o.replaceExisting)
        fail(o, path, "the file already exists; use --force to replace it.", ErrorKind::Unusable);
    // A read-only file stays read-only: the rename would otherwise replace it in a writable folder.
    if (!mayWrite(path))
        fail(o, path, systemReason(errno), ErrorKind::Unusable);
    // Replace what a link points to, not the link.
    return {false, Truncation::Keep, l.noLinkAtName ? l.place : realPathOf(path).value_or(path), st};
}

} // namespace

ScopedDirectOutputNotice::ScopedDirectOutputNotice(const DirectOutputNotice& notice)
    : m_previous(std::exchange(g_directNotice, &notice)) {}

ScopedDirectOutputNotice::~ScopedDirectOutputNotice() {
    g_directNotice = m_previous;
}

void syncFolderOf(const std::string& path, const OutputOptions& options) {
    syncFolder(folderOf(path), options, path);
}

void OutputOptions::protect(const std::string& path, std::string role) {
    if (const std::optional<FileIdentity> identity = identityOfPath(path))
        protectedFiles.push_back(ProtectedFile{*identity, path, std::move(role)});
}

void OutputOptions::protectName(const std::string& path, std::string role) {
    // A name that leads to a file now is that file under its other names too (and a descriptor on it).
    protect(path, role);
    protectedNames.push_back(ProtectedName{path, std::move(role)});
}

const ProtectedFile* protectedFileAt(const std::string& path, const OutputOptions& o) {
    if (o.dashIsStdout && path == "-")
        return protectedAt(identityOfDescriptor(kStandardOutput), o);
    const std::optional<FileIdentity> identity = identityOfPath(path);
    return identity ? protectedAt(*identity, o) : nullptr;
}

void checkNotProtected(const std::string& path, const OutputOptions& o) {
    OutputRule(o).check(path);
}

void checkDescriptorNotProtected(int fd, const OutputOptions& o) {
    refuseIfProtected(identityOfDescriptor(fd), o);
    if (beginsAsJournal(fd))
        refuseJournal(fd == kStandardOutput ? "standard output" : fd == kStandardError ? "standard error"
                                                                                    : "the output");
}

void refuseFifoWithoutReader(const std::string& path) {
    const std::optional<FileStatus> status = statusOf(path);
    if (!status || status->kind != FileKind::Fifo)
        return;
    // Opening a FIFO for writing without blocking fails with ENXIO exactly when no reader has it open.
    FileDescriptor fd(fileCalls().open(path.c_str(), OpenWrite | OpenNonBlocking));
    if (fd.valid())
        return;
    if (errno == ENXIO)
        throw Error("No program reads " + quoted(path) +
                        " (a FIFO); nothing was written, as the window would wait for one.",
                    ErrorKind::Refused);
    throw Error("Cannot write " + quoted(path) + ": " + systemReason(errno), ErrorKind::Failed);
}

bool isOtherThanRegularFile(const std::string& path) {
    const std::optional<FileStatus> st = statusOf(path);
    return st && st->kind != FileKind::Regular;
}

bool isFolder(const std::string& path) {
    const std::optional<FileStatus> st = statusOf(path);
    return st && st->kind == FileKind::Folder;
}

int makeFolders(const std::string& folder, uint32_t permissions) {
    std::vector<std::string> missing;
    for (std::string f = folder; !linkStatusOf(f) && f != "." && folderOf(f) != f; f = folderOf(f))
        missing.push_back(f);
    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
        if (fileCalls().mkdir(f->c_str(), permissions) != 0 && errno != EEXIST)
            return errno;
    return isFolder(folder) ? 0 : ENOTDIR;
}

void writeOutputFile(const std::string& path, const OutputWriter& writer, const OutputOptions& o) {
    // For "-" this is standard output, which a shell can point at the dump itself (>> dump.bin).
    if (o.dashIsStdout && path == "-") {
        checkNotProtected(path, o);
        OutputStream stream(kStandardOutput, "standard output");
        runWriter(writer, stream, o, "standard output");
        return;
    }
    OutputRule rule(o);
    const OutputTarget t = outputTargetOf(path, rule, o);
    if (t.direct)
        writeDirectly(path, t.truncation, writer, o, t.kind);
    else
        writeReplacing(path, t.target, t.old ? &*t.old : nullptr, writer, o);
}

OutputBatch::OutputBatch(OutputOptions options)
    : m_options(std::move(options)), m_rule(std::make_unique<OutputRule>(m_options)) {}

OutputBatch::~OutputBatch() {
    discard();
}

void OutputBatch::discard() {
    for (const Staged& s : m_staged)
        fileCalls().unlink(s.temp.c_str());
    m_staged.clear();
}

void OutputBatch::add(const std::string& path, const OutputWriter& writer) {
    try {
        if ((m_options.dashIsStdout && path == "-")) {
            writeOutputFile(path, writer, m_options);
            return;
        }
        const OutputTarget t = outputTargetOf(path, *m_rule, m_options);
        if (t.direct) {
            writeDirectly(path, t.truncation, writer, m_options, t.kind);
            return;
        }
        for (const Staged& s : m_staged)
            if (s.target == t.target)
                fail(m_options, path, "it is named twice in one output", ErrorKind::Usage);
        const std::string temp =
            stageReplacement(path, t.target, t.old ? &*t.old : nullptr, writer, m_options, Flush::WithTheBatch);
        m_staged.push_back({path, t.target, temp, t.old.has_value()});
    } catch (...) {
        discard();
        throw;
    }
}

void OutputBatch::check(const std::string& path) {
    m_rule->check(path);
}

void OutputBatch::add(const std::string& path, std::span<const uint8_t> bytes) {
    add(path, [&](OutputStream& out) { out.write(bytes); });
}

void OutputBatch::commit() {
    std::vector<std::string> folders;
    std::vector<std::vector<std::string>> names, temps;
    for (const Staged& s : m_staged) {
        const std::string folder = folderOf(s.target);
        auto at = std::find(folders.begin(), folders.end(), folder);
        if (at == folders.end()) {
            folders.push_back(folder);
            names.emplace_back();
            temps.emplace_back();
            at = folders.end() - 1;
        }
        const auto f = static_cast<size_t>(at - folders.begin());
        names[f].push_back(baseNameOf(s.target));
        temps[f].push_back(s.temp);
    }
    const auto firstIn = [&](size_t f) -> const std::string& {
        return std::find_if(m_staged.begin(), m_staged.end(),
                            [&](const Staged& s) { return folderOf(s.target) == folders[f]; })
            ->path;
    };
    // Every new file's bytes are on the disk before the first name moves, in one wait per folder (of a
    // file system, really) rather than one per file; after a crash each name holds its old file or its
    // new one, whole.
    for (size_t f = 0; f < folders.size(); ++f) {
        FileDescriptor dir(fileCalls().open(folders[f].c_str(), OpenRead | OpenFolder));
        if (!dir.valid() || fileCalls().syncFileSystem(dir.get(), temps[f]) != 0) {
            const int err = errno;
            const std::string path = firstIn(f);
            discard();
            fail(m_options, path, systemReason(err) + "; no file of this output was replaced");
        }
    }
    // Links to the older files, taken before any is replaced: a rename that fails puts them back.
    std::vector<std::string> kept(m_staged.size());
    const auto dropKept = [&] {
        for (const std::string& k : kept)
            if (!k.empty())
                fileCalls().unlink(k.c_str());
    };
    for (size_t i = 0; i < m_staged.size(); ++i) {
        const Staged& s = m_staged[i];
        if (!s.replaces)
            continue;
        // Named as a temporary file is, so that a crash that leaves it has it removed by the next save.
        std::string keep = s.temp;
        for (size_t c = keep.size() - 12; c < keep.size() - 4; ++c)
            keep[c] = "fedcba9876543210"[std::string_view("0123456789abcdef").find(keep[c])];
        if (fileCalls().link(s.target.c_str(), keep.c_str()) == 0)
            kept[i] = keep;
    }
    for (size_t i = 0; i < m_staged.size(); ++i) {
        const Staged& s = m_staged[i];
        if (fileCalls().rename(s.temp.c_str(), s.target.c_str()) == 0)
            continue;
        const int err = errno;
        for (size_t j = i; j-- > 0;) {
            if (!kept[j].empty())
                fileCalls().rename(kept[j].c_str(), m_staged[j].target.c_str());
            else if (!m_staged[j].replaces)
                fileCalls().unlink(m_staged[j].target.c_str());
            kept[j].clear();
        }
        dropKept();
        for (size_t j = i; j < m_staged.size(); ++j)
            fileCalls().unlink(m_staged[j].temp.c_str());
        const std::string path = s.path;
        m_staged.clear();
        fail(m_options, path, systemReason(err) + "; no file of this output was replaced");
    }
    dropKept();
    std::vector<std::string> paths(folders.size());
    for (size_t f = 0; f < folders.size(); ++f)
        paths[f] = firstIn(f);
    m_staged.clear();
    for (size_t f = 0; f < folders.size(); ++f) {
        syncFolder(folders[f], m_options, paths[f]);
        removeAbandonedTemporaries(folders[f], names[f]);
    }
}

void replaceFile(const std::string& path, std::span<const uint8_t> bytes, const OutputOptions& options) {
    writeOutputFile(
        path, [&](OutputStream& out) { out.write(bytes); }, options);
}

void replaceFile(const std::string& path, std::string_view bytes, const OutputOptions& options) {
    writeOutputFile(
        path, [&](OutputStream& out) { out.write(bytes); }, options);
}

size_t readFileAt(int fd, uint64_t offset, std::span<uint8_t> out, const std::string& name) {
    if (out.empty())
        return 0;
    int64_t n = 0;
    do
        n = fileCalls().pread(fd, out.data(), out.size(), offset);
    while (n < 0 && errno == EINTR);
    if (n > 0 && static_cast<size_t>(n) == out.size())
        return out.size();
    const int err = n < 0 ? errno : 0;
    const size_t got = n < 0 ? 0 : static_cast<size_t>(n);
    // Only the end of the file may cut a read short; it is measured now, since another program may have
    // shortened the file since it was opened.
    const auto failAt = [&](const std::string& why) {
        throw Error("Cannot read " + name + " at " + offsetText(offset) + ": " + why, ErrorKind::Failed);
    };
    FileStatus st;
    if (fileCalls().fstat(fd, &st) != 0)
        failAt(systemReason(errno));
    const uint64_t length = st.size;
    if (offset + got < std::min<uint64_t>(length, offset + out.size()))
        failAt(err != 0 ? systemReason(err)
                        : "the read stopped after " + std::to_string(got) + " of " +
                              std::to_string(out.size()) + " bytes, " +
                              std::to_string(length - offset - got) + " bytes before the end of the file");
    return got;
}

std::string readInputFile(const std::string& path, const InputOptions& o) {
    const auto refuse = [&](const std::string& why, ErrorKind kind = ErrorKind::Unusable) {
        throw Error(o.failurePrefix + quoted(path) + ": " + why, kind);
    };
    const bool fromStdin = o.dashIsStdin && path == "-";
    FileDescriptor own;
    int fd = kStandardInput;
    if (!fromStdin) {
        own = FileDescriptor(fileCalls().open(path.c_str(), OpenRead | OpenNonBlocking));
        if (!own.valid()) {
            if ((errno == ENOENT || errno == ENOTDIR) && o.missingIsEmpty)
                return {};
            refuse(errno == ENOENT || errno == ENOTDIR ? "there is no such file."
                                                       : systemReason(errno) + ".");
        }
        fd = own.get();
        FileStatus st;
        if (fileCalls().fstat(fd, &st) != 0)
            refuse(systemReason(errno) + ".");
        if (st.kind != FileKind::Regular)
            refuse(st.kind == FileKind::Folder ? "it is a folder, not a file." : "it is not a regular file.");
        if (st.size > o.maxSize)
            refuse(o.tooLargeReason + " (" + std::to_string(st.size) + " bytes)");
        // The open was non-blocking only so that a FIFO swapped in could not hang it.
        makeBlocking(fd);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const int64_t n = fileCalls().read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            refuse(systemReason(errno) + ".", ErrorKind::Failed);
        if (n == 0)
            break;
        // The file may have grown since it was measured, and standard input has no size at all.
        if (bytes.size() + static_cast<size_t>(n) > o.maxSize)
            refuse(o.tooLargeReason);
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

std::optional<std::string> readFileHead(const std::string& path, size_t count) {
    const FileDescriptor fd(fileCalls().open(path.c_str(), OpenRead | OpenNonBlocking));
    FileStatus st;
    if (!fd.valid() || fileCalls().fstat(fd.get(), &st) != 0 || st.kind != FileKind::Regular)
        return std::nullopt;
    std::vector<uint8_t> head(count);
    head.resize(readFileAt(fd.get(), 0, head, quoted(path)));
    return std::string(head.begin(), head.end());
}

} // namespace x35
