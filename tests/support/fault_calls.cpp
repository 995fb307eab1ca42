#include "tests/support/fault_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35::test {

const char* callKindName(CallKind kind) {
    static const char* const names[] = {"open",  "close",  "pread",   "pwrite",    "read",
                                        "write", "lseek",  "fsync",   "fdatasync", "ftruncate",
                                        "fstat", "fchmod", "fchown",  "rename",    "renameNoReplace",
                                        "link",  "unlink", "reserve", "lock"};
    return names[static_cast<size_t>(kind)];
}

const char* tearName(Tear tear) {
    static const char* const names[] = {"all gone", "all kept", "first sector kept", "last sector kept",
                                        "every other sector kept"};
    return names[static_cast<size_t>(tear)];
}

// Gives texts such as "pwrite /d/a at 512, 100 bytes = 100". A path that is not known shows as
// "?", and a negative offset or a size of zero is left out.
std::string describe(const FileCall& call) {
    std::string text = std::string(callKindName(call.kind)) + " " + (call.path.empty() ? "?" : call.path);
    if (!call.to.empty())
        text += " -> " + call.to;
    if (call.offset >= 0)
        text += " at " + std::to_string(call.offset);
    if (call.size > 0)
        text += ", " + std::to_string(call.size) + " bytes";
    // begin records the call that loses the power with result -1 and no error, while end stores
    // errno with a failed one; that tells the two apart.
    if (call.result < 0 && call.error == 0 && !call.afterLoss)
        return text; // where the power went: never made
    text += " = " + std::to_string(call.result);
    if (call.result < 0)
        text += std::string(" (") + std::strerror(call.error) + ")";
    if (call.afterLoss)
        text += " after the loss";
    return text;
}

// Empty kinds match nothing, while an empty pathPart matches any path. For a rename or a link,
// either name may contain the part.
bool CallMatch::matches(const FileCall& call) const {
    return std::find(kinds.begin(), kinds.end(), call.kind) != kinds.end() &&
           (pathPart.empty() || call.path.find(pathPart) != std::string::npos ||
            call.to.find(pathPart) != std::string::npos) &&
           (!inFolderOnly || call.inFolder);
}

namespace {

// Empty when the path does not resolve, as for a missing file. realpath allocates its result,
// which is freed once copied.
std::string realPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string text = real;
    std::free(real);
    return text;
}

// "a" gives ".", "/a" gives "/" and "/d/a" gives "/d".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Goes straight to the system, so the model's own reads are not recorded and do not count towards
// a rule.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(fd);
    return bytes;
}

// The regular files directly in folder, by name, with where their bytes live.
std::map<std::string, struct stat> regularFilesIn(const std::string& folder) {
    std::map<std::string, struct stat> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        throw std::runtime_error("cannot list " + folder + ": " + std::strerror(errno));
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (::lstat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[entry->d_name] = st;
    }
    ::closedir(dir);
    return files;
}

// The parts of a write [at, at + size) the tear keeps, as [from, to) pairs.
std::vector<std::pair<uint64_t, uint64_t>> keptParts(uint64_t at, uint64_t size, Tear tear) {
    if (size == 0 || tear == Tear::AllGone)
        return {};
    if (tear == Tear::AllKept)
        return {{at, at + size}};
    const uint64_t first = at / kSectorSize;
    const uint64_t last = (at + size - 1) / kSectorSize;
    // Clips a sector to the write's own bytes. With S for kSectorSize, 20 bytes written at S - 10
    // touch sectors 0 and 1: the first keeps [S - 10, S), the last [S, S + 10).
    const auto sector = [&](uint64_t s) {
        return std::pair{std::max(at, s * kSectorSize), std::min(at + size, (s + 1) * kSectorSize)};
    };
    if (tear == Tear::FirstSector)
        return {sector(first)};
    if (tear == Tear::LastSector)
        return {sector(last)};
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    // Counted from the write's first sector, not from an even number: a write over sectors 3 to 6
    // keeps 3 and 5, and one within a single sector is kept whole.
    for (uint64_t s = first; s <= last; s += 2)
        parts.push_back(sector(s));
    return parts;
}

// Deep enough to tell apart the callers of the file layer's helpers, which every read and write shares.
constexpr int kSiteFrames = 24;

// Calls share a site when their innermost kSiteFrames addresses agree. Code may be loaded
// elsewhere in another run, so sites are to be compared within one process.
uint64_t callSite() {
    void* frames[kSiteFrames];
    const int n = ::backtrace(frames, kSiteFrames);
    uint64_t digest = 14695981039346656037u; // FNV-1a over the addresses
    for (int i = 0; i < n; ++i) {
        digest ^= reinterpret_cast<uintptr_t>(frames[i]);
        digest *= 1099511628211u;
    }
    return digest;
}

void writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from done. Empty contents skip
    // the loop, and the open has already made the file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace

// What the folder holds now counts as durable, names and contents alike, so files a test wants to
// survive a loss belong there before this runs. The folder is kept resolved because inFolder
// compares resolved paths.
FaultCalls::FaultCalls(const std::string& folder) : m_folder(realPath(folder)) {
    if (m_folder.empty())
        throw std::runtime_error("no folder " + folder);
    for (const auto& [name, st] : regularFilesIn(m_folder))
        m_durableNames[name] = fileOfInode(st.st_dev, st.st_ino, false, m_folder + "/" + name);
}

// nth counts from zero among the matching calls, so 0 hits the first. err must not be 0, which the
// calls take as no fault.
void FaultCalls::fail(CallMatch match, size_t nth, int err) {
    m_rules.push_back(Rule{std::move(match), nth, Rule::Action::Fail, err, 0, 0});
}

// Only read, pread, write and pwrite heed the limit; on another kind of call the rule is used up
// without effect.
void FaultCalls::shorten(CallMatch match, size_t nth, size_t bytes) {
    m_rules.push_back(Rule{std::move(match), nth, Rule::Action::Shorten, 0, bytes, 0});
}

// The call that is hit is not made: it leaves as a PowerLoss holding its index in the record.
void FaultCalls::loseAt(CallMatch match, size_t nth) {
    m_rules.push_back(Rule{std::move(match), nth, Rule::Action::Lose, 0, 0, 0});
}

// Failed calls and the one that lost the power count, those after the loss do not. If a second run
// makes the same calls, fail with nth from 0 to this count less one reaches each of them.
size_t FaultCalls::count(const CallMatch& match) const {
    return static_cast<size_t>(std::count_if(m_record.begin(), m_record.end(), [&](const FileCall& c) {
        return !c.afterLoss && match.matches(c);
    }));
}

// Resolving the parent folder recognises a file that is not made yet or already gone. The second
// test lets in the folder itself, as when it is opened to be synced.
bool FaultCalls::inFolder(const std::string& path) const {
    return realPath(folderOf(path)) == m_folder || realPath(path) == m_folder;
}

// Names move between files, so a file is known by device and inode and gets a number that is not
// used twice. A fresh file skips the lookup: the system may give it the inode of an unlinked one,
// whose contents it must not inherit.
int FaultCalls::fileOfInode(uint64_t device, uint64_t inode, bool fresh, const std::string& path) {
    const auto key = std::pair{device, inode};
    if (!fresh)
        if (const auto known = m_fileOfInode.find(key); known != m_fileOfInode.end())
            return known->second;
    // A file made now holds nothing durable yet; one met for the first time holds what it holds.
    const int file = m_nextFile++;
    m_files[file].durable = fresh ? std::vector<uint8_t>() : bytesOf(path);
    m_fileOfInode[key] = file;
    return file;
}

FaultCalls::OpenFile FaultCalls::placeOf(int fd) {
    if (const auto open = m_open.find(fd); open != m_open.end())
        return open->second;
    // A descriptor opened before the double was installed (a dump opened by the test): its inode says
    // which modelled file it is, if any.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const auto known = m_fileOfInode.find(std::pair<uint64_t, uint64_t>{st.st_dev, st.st_ino});
    if (known == m_fileOfInode.end())
        return {};
    OpenFile place{{}, known->second, false};
    // With several hard links the last name in map order wins. A file that has no durable name yet
    // keeps an empty path.
    for (const auto& [name, file] : m_durableNames)
        if (file == known->second)
            place.path = m_folder + "/" + name;
    return place;
}

FileCall FaultCalls::callOn(CallKind kind, int fd) {
    const OpenFile place = placeOf(fd);
    FileCall call;
    call.kind = kind;
    call.path = place.path;
    call.fd = fd;
    call.inFolder = place.file >= 0 || place.folder;
    call.site = callSite();
    return call;
}

FileCall FaultCalls::callOnName(CallKind kind, const char* path, const char* to) {
    FileCall call;
    call.kind = kind;
    call.path = path;
    call.to = to ? to : "";
    // One name in the folder is enough, so a rename into it or out of it counts.
    call.inFolder = inFolder(call.path) || (to && inFolder(call.to));
    call.site = callSite();
    return call;
}

// Decides a call's fate before it is made. After the loss every call gets EIO and the rules stop
// counting. Before it, each rule sees the call and keeps its own count; if several hit, the last
// error and the smallest limit hold.
FaultCalls::Verdict FaultCalls::begin(FileCall& call) {
    if (m_lost) {
        call.afterLoss = true;
        return Verdict{EIO};
    }
    Verdict verdict;
    for (Rule& rule : m_rules) {
        // A Lose rule passes over closes without counting them, so its nth refers to the other
        // matching calls.
        if (!rule.match.matches(call) || (rule.action == Rule::Action::Lose && call.kind == CallKind::Close))
            continue;
        // The count goes up with each match, so a rule fires once: with nth 2, the third match
        // finds seen at 2.
        if (rule.seen++ != rule.nth)
            continue;
        switch (rule.action) {
        case Rule::Action::Fail:
            verdict.err = rule.err;
            break;
        case Rule::Action::Shorten:
            verdict.limit = std::min(verdict.limit, rule.bytes);
            break;
        case Rule::Action::Lose:
            // Set before the throw, so that calls made while the exception unwinds already find
            // the power gone.
            m_lost = true;
            call.result = -1;
            m_record.push_back(call);
            throw PowerLoss{m_record.size() - 1};
        }
    }
    return verdict;
}

// Recording may change errno, so it is saved first and put back for the caller. A call that
// succeeded is recorded with error 0, whatever errno held.
int64_t FaultCalls::end(FileCall call, int64_t result) {
    const int err = errno;
    call.result = result;
    call.error = result < 0 ? err : 0;
    m_record.push_back(std::move(call));
    errno = err;
    return result;
}

// Replays the changes in the order they were made, then forgets them. Growth is filled with zeros:
// 4 durable bytes and a write of 2 at offset 8 give 10 bytes, with zeros at 4 to 7.
void FaultCalls::syncFile(int file) {
    ModelledFile& f = m_files[file];
    for (const Change& c : f.sinceSync) {
        if (c.truncate) {
            f.durable.resize(c.at);
            continue;
        }
        if (f.durable.size() < c.at + c.bytes.size())
            f.durable.resize(c.at + c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), f.durable.begin() + static_cast<std::ptrdiff_t>(c.at));
    }
    f.sinceSync.clear();
}

// Takes over the names as they are now, but not the contents of files already known. If a new file
// is written, renamed over another and only the folder is synced, the name is durable while the
// bytes can still be torn.
void FaultCalls::syncFolder() {
    m_durableNames.clear();
    for (const auto& [name, st] : regularFilesIn(m_folder))
        m_durableNames[name] = fileOfInode(st.st_dev, st.st_ino, false, m_folder + "/" + name);
}

// Works out the contents from the model before it touches the folder. The model stays as it is, so
// one loss can be laid again with another tear. Names the folder's sync never saw vanish, and
// names removed since that sync come back.
void FaultCalls::layDiskState(Tear tear) const {
    std::map<int, std::vector<uint8_t>> held;
    for (const auto& [name, file] : m_durableNames) {
        if (held.count(file))
            continue;
        const ModelledFile& f = m_files.at(file);
        std::vector<uint8_t> bytes = f.durable;
        for (const Change& c : f.sinceSync) {
            if (c.truncate) {
                // A truncation has no sectors to tear: it is dropped with AllGone and otherwise
                // applied whole.
                if (tear != Tear::AllGone)
                    bytes.resize(c.at);
                continue;
            }
            // If only a later part of a write beyond the end survives, the resize leaves zeros in
            // the gap before it.
            for (const auto& [from, to] : keptParts(c.at, c.bytes.size(), tear)) {
                if (bytes.size() < to)
                    bytes.resize(to);
                std::copy(c.bytes.begin() + static_cast<std::ptrdiff_t>(from - c.at),
                          c.bytes.begin() + static_cast<std::ptrdiff_t>(to - c.at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(from));
            }
        }
        held[file] = std::move(bytes);
    }
    for (const auto& entry : regularFilesIn(m_folder))
        ::unlink((m_folder + "/" + entry.first).c_str());
    std::map<int, std::string> laid;
    for (const auto& [name, file] : m_durableNames) {
        const std::string path = m_folder + "/" + name;
        // A further name of a file already laid becomes a hard link, so both names share one inode
        // again.
        if (const auto first = laid.find(file); first != laid.end()) {
            if (::link(first->second.c_str(), path.c_str()) != 0)
                throw std::runtime_error("cannot link " + path + ": " + std::strerror(errno));
            continue;
        }
        writeWhole(path, held[file]);
        laid[file] = path;
    }
}

int FaultCalls::open(const char* path, unsigned flags, uint32_t permissions) {
    FileCall call = callOnName(CallKind::Open, path);
    if (const Verdict v = begin(call); v.err != 0) {
        errno = v.err;
        return static_cast<int>(end(call, -1));
    }
    struct stat before {};
    const bool existed = ::lstat(path, &before) == 0;
    const int fd = FileCalls::open(path, flags, permissions);
    if (fd >= 0 && call.inFolder) {
        const int err = errno;
        OpenFile place{path, -1, false};
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
            place.folder = realPath(path) == m_folder;
        else if (S_ISREG(st.st_mode)) {
            place.file = fileOfInode(st.st_dev, st.st_ino, !existed, path);
            if (existed && (flags & OpenTruncate))
                m_files[place.file].sinceSync.push_back(Change{true, 0, {}});
        }
        m_open[fd] = place;
        errno = err;
    } else if (fd >= 0) {
        m_open[fd] = OpenFile{path, -1, false};
    }
    call.fd = fd;
    return static_cast<int>(end(call, fd));
}

int FaultCalls::close(int fd) {
    FileCall call = callOn(CallKind::Close, fd);
    const Verdict v = begin(call);
    m_open.erase(fd);
    // Linux frees the descriptor even when close fails, so a failed close has still closed it.
    int result = FileCalls::close(fd);
    if (v.err != 0 && !call.afterLoss) {
        errno = v.err;
        result = -1;
    }
    return static_cast<int>(end(call, result));
}

int64_t FaultCalls::pread(int fd, void* buf, size_t n, uint64_t at) {
    FileCall call = callOn(CallKind::Pread, fd);
    call.offset = static_cast<int64_t>(at);
    call.size = n;
    const Verdict v = begin(call);
    if (v.err != 0) {
        errno = v.err;
        return end(call, -1);
    }
    return end(call, FileCalls::pread(fd, buf, std::min(n, v.limit), at));
}

int64_t FaultCalls::read(int fd, void* buf, size_t n) {
    FileCall call = callOn(CallKind::Read, fd);
    call.offset = ::lseek(fd, 0, SEEK_CUR);
    call.size = n;
    const Verdict v = begin(call);
    if (v.err != 0) {
        errno = v.err;
        return end(call, -1);
    }
    return end(call, FileCalls::read(fd, buf, std::min(n, v.limit)));
}

int64_t FaultCalls::pwrite(int fd, const void* buf, size_t n, uint64_t at) {
    FileCall call = callOn(CallKind::Pwrite, fd);
    call.offset = static_cast<int64_t>(at);
    call.size = n;
    const Verdict v = begin(call);
    if (v.err != 0) {
        errno = v.err;
        return end(call, -1);
    }
    const int64_t written = FileCalls::pwrite(fd, buf, std::min(n, v.limit), at);
    if (const int file = placeOf(fd).file; written > 0 && file >= 0) {
        const auto* bytes = static_cast<const uint8_t*>(buf);
        m_files[file].sinceSync.push_back(Change{false, at, std::vector<uint8_t>(bytes, bytes + written)});
    }
    return end(call, written);
}

int64_t FaultCalls::write(int fd, const void* buf, size_t n) {
    FileCall call = callOn(CallKind::Write, fd);
    call.offset = ::lseek(fd, 0, SEEK_CUR);
    call.size = n;
    const Verdict v = begin(call);
    if (v.err != 0) {
        errno = v.err;
        return end(call, -1);
    }
    const int64_t written = FileCalls::write(fd, buf, std::min(n, v.limit));
    if (const int file = placeOf(fd).file; written > 0 && file >= 0 && call.offset >= 0) {
        const auto* bytes = static_cast<const uint8_t*>(buf);
        m_files[file].sinceSync.push_back(
            Change{false, static_cast<uint64_t>(call.offset), std::vector<uint8_t>(bytes, bytes + written)});
    }
    return end(call, written);
}

int64_t FaultCalls::lseek(int fd, int64_t at, Seek from) {
    FileCall call = callOn(CallKind::Lseek, fd);
    call.offset = at;
    if (const Verdict v = begin(call); v.err != 0) {
        errno = v.err;
        return end(call, -1);
    }
    return end(call, FileCalls::lseek(fd, at, from));
}

int FaultCalls::sync(CallKind kind, int fd) {
    FileCall call = callOn(kind, fd);
    if (const Verdict v = begin(call); v.err != 0) {
        errno = v.err;
        return static_cast<int>(end(call, -1));
    }
    const int result = kind == CallKind::Fsync ? FileCalls::fsync(fd) : FileCalls::fdatasync(fd);
    if (const OpenFile place = placeOf(fd); result == 0 && place.file >= 0)
        syncFile(place.file);
    else if (result == 0 && place.folder)
        syncFolder();
    return static_cast<int>(end(call, result));
}

int FaultCalls::fsync(int fd) {
    return sync(CallKind::Fsync, fd);
}

int FaultCalls::fdatasync(int fd) {
    return sync(CallKind::Fdatasync, fd);
}

int FaultCalls::ftruncate(int fd, uint64_t len) {
    FileCall call = callOn(CallKind::Ftruncate, fd);
    call.offset = static_cast<int64_t>(len);
    if (const Verdict v = begin(call); v.err != 0) {
        errno = v.err;
        return static_cast<int>(end(call, -1));
    }
    const int result = FileCalls::ftruncate(fd, len);
    if (const int file = placeOf(fd).file; result == 0 && file >= 0)
        m_files[file].sinceSync.push_back(Change{true, len, {}});
    return static_cast<int>(end(call, result));
}

namespace {

// The calls that change nothing the model follows: made, or failed as the verdict says.
template <class Call> int64_t plainCall(int err, Call call) {
    // errno is set just before the return because end, which runs next, stores it as the call's
    // error.
    if (err != 0) {
        errno = err;
        return -1;
    }
    return call();
}

} // namespace

int FaultCalls::fstat(int fd, FileStatus* status) {
    FileCall call = callOn(CallKind::Fstat, fd);
    const Verdict v = begin(call);
    return static_cast<int>(end(call, plainCall(v.err, [&] { return FileCalls::fstat(fd, status); })));
}

int FaultCalls::fchmod(int fd, uint32_t permissions) {
    FileCall call = callOn(CallKind::Fchmod, fd);
    const Verdict v = begin(call);
    return static_cast<int>(end(call, plainCall(v.err, [&] { return FileCalls::fchmod(fd, permissions); })));
}

int FaultCalls::fchown(int fd, uint32_t owner, uint32_t group) {
    FileCall call = callOn(CallKind::Fchown, fd);
    const Verdict v = begin(call);
    return static_cast<int>(end(call, plainCall(v.err, [&] { return FileCalls::fchown(fd, owner, group); })));
}

int FaultCalls::reserve(int fd, uint64_t at, uint64_t len) {
    FileCall call = callOn(CallKind::Reserve, fd);
    call.offset = static_cast<int64_t>(at);
    call.size = static_cast<size_t>(len);
    const Verdict v = begin(call);
    return static_cast<int>(end(call, plainCall(v.err, [&] { return FileCalls::reserve(fd, at, len); })));
}

int FaultCalls::lock(int fd, Lock lock) {
    FileCall call = callOn(CallKind::Lock, fd);
    const Verdict v = begin(call);
    return static_cast<int>(end(call, plainCall(v.err, [&] { return FileCalls::lock(fd, lock); })));
}

// A name that changes is durable only with its folder's next fsync, which takes the folder as it is then:
// nothing to note here.
int FaultCalls::rename(const char* from, const char* to) {
    FileCall call = callOnName(CallKind::Rename, from, to);
    const Verdict v = begin(call);
    return static_cast<int>(end(call, plainCall(v.err, [&] { return FileCalls::rename(from, to); })));
}

int FaultCalls::renameNoReplace(const char* from, const char* to) {
    FileCall call = callOnName(CallKind::RenameNoReplace, from, to);
    const Verdict v = begin(call);
    return static_cast<int>(
        end(call, plainCall(v.err, [&] { return FileCalls::renameNoReplace(from, to); })));
}

int FaultCalls::link(const char* from, const char* to) {
    FileCall call = callOnName(CallKind::Link, from, to);
    const Verdict v = begin(call);
    return static_cast<int>(end(call, plainCall(v.err, [&] { return FileCalls::link(from, to); })));
}

int FaultCalls::unlink(const char* path) {
    FileCall call = callOnName(CallKind::Unlink, path);
    const Verdict v = begin(call);
    return static_cast<int>(end(call, plainCall(v.err, [&] { return FileCalls::unlink(path); })));
}

} // namespace x35::test
