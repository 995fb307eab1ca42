/*
 * Reads the journal from disk and makes changes to it durable with POSIX calls. A write takes one
 * of three paths: the whole file is replaced through a temporary file and a rename, a record is
 * appended at a given offset, or a few bytes are overwritten in place. Each path syncs before it
 * returns and turns a failure into an Error naming the file. Only replaceJournalFile creates the
 * journal; the append and the in-place writes need it to exist. No state is kept between calls,
 * since each opens the file anew from its path.
 */
#include "flash/journal_file.h"

#include "flash/error.h"
#include "flash/hex_text.h"
#include "flash/write_all.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35 {

namespace {

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        // A failed open leaves a negative descriptor here, and close() leaves -1, so neither is
        // closed again.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Two copies would close the same number twice, and the second close could hit a descriptor
    // opened meanwhile.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes now and gives the errno of a failed close (0 when it went well).
    int close() {
        const int r = ::close(m_fd);
        // The descriptor is given up even when close fails: the number may already be free, so the
        // destructor must not try it again.
        m_fd = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// The error number is passed in because cleanup calls between the failure and the throw, such as
// unlink, can overwrite errno.
[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw Error(what + " " + quoted(path) + ": " + std::strerror(err));
}

// "a/b.bin" gives "a", "/b.bin" gives "/", and a bare "b.bin" gives "." for the current folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Returns 0 or an errno instead of throwing, so that callers can clean up first. Short writes
// continue where they stopped: if 60 of 100 bytes go out, the next call writes 40 at at + 60.
int pwriteAll(int fd, std::span<const uint8_t> bytes, uint64_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno; reporting EIO keeps the loop from spinning forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Takes the journal's path, not the folder's. A rename survives a power cut only once the folder
// holding the name is synced.
void syncFolder(const std::string& path) {
    const Fd dir(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0)
        fail("Cannot sync the folder of the journal", path, errno);
}

} // namespace

std::optional<ParsedJournal> readJournal(const std::string& path, uint64_t dumpSize, bool withRanges) {
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name; the file type check below
    // then rejects it.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("Cannot read the journal", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail("Cannot read the journal", path, errno);
    if (!S_ISREG(st.st_mode))
        throw Error("Cannot read the journal " + quoted(path) + ": it is not a regular file.");
    // Returns fewer bytes than asked only when the file ends first; a read error throws.
    const auto read = [&](uint64_t at, std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n =
                ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("Cannot read the journal", path, errno);
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    };
    return parseJournal(read, static_cast<uint64_t>(st.st_size), dumpSize, withRanges);
}

void replaceJournalFile(const std::string& path, std::span<const uint8_t> bytes) {
    // The temporary file sits in the same folder, because rename replaces a file atomically only
    // within one file system.
    const std::string temp = path + ".new";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (fd.get() < 0)
        fail("Cannot write the journal", temp, errno);
    int err = writeAll(fd.get(), bytes.data(), bytes.size());
    if (err == 0 && ::fsync(fd.get()) != 0)
        err = errno;
    // The close comes before the rename so that its error can still stop the replacement; an
    // earlier error takes precedence.
    const int closeErr = fd.close();
    if (err == 0)
        err = closeErr;
    // The order matters: the new journal's bytes are on the disk before its name replaces the old one,
    // and the folder is synced before the caller writes a byte of the dump.
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        fail("Cannot write the journal", path, err);
    }
    // A throw from here comes after the rename, so the new journal already stands under path.
    syncFolder(path);
}

void appendToJournal(const std::string& path, uint64_t at, std::span<const uint8_t> bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        fail("Cannot write the journal", path, errno);
    // Whatever lies past at, such as a torn record, is cut off before the new one is written.
    int err = ::ftruncate(fd.get(), static_cast<off_t>(at)) == 0 ? 0 : errno;
    if (err == 0)
        err = pwriteAll(fd.get(), bytes, at);
    // fdatasync carries the new length too, which is all the metadata a read of the record needs.
    if (err == 0 && ::fdatasync(fd.get()) != 0)
        err = errno;
    if (err != 0) {
        // Tries to remove the partial record again. The result is ignored, as the first error is
        // the one to report.
        if (::ftruncate(fd.get(), static_cast<off_t>(at)) == 0)
            ::fdatasync(fd.get());
        fail("Cannot write the journal", path, err);
    }
    if (const int closeErr = fd.close())
        fail("Cannot write the journal", path, closeErr);
}

namespace {

// A few bytes rewritten in place, all within one sector, so a crash leaves them old or new.
void rewriteInPlace(const std::string& path, uint64_t at, std::span<const uint8_t> bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        fail("Cannot write the journal", path, errno);
    int err = pwriteAll(fd.get(), bytes, at);
    if (err == 0 && ::fdatasync(fd.get()) != 0)
        err = errno;
    if (err == 0)
        err = fd.close();
    if (err != 0)
        fail("Cannot write the journal", path, err);
}

} // namespace

// Moving the start offset forward drops the oldest records from the list without rewriting the
// file.
void writeJournalStart(const std::string& path, uint64_t firstRecord) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(firstRecord >> (8 * i));
    rewriteInPlace(path, kJournalStartOffset, bytes);
}

void writeRecordState(const std::string& path, uint64_t recordOffset, RecordState state) {
    const uint8_t byte = static_cast<uint8_t>(state);
    rewriteInPlace(path, recordOffset + kRecordStateOffset, {&byte, 1});
}

// Never picks a name that it finds taken: ".damaged" is tried first, then ".damaged-2",
// ".damaged-3" and so on. Returns the name used, for the message to the user.
std::string setJournalAside(const std::string& path, const std::string& suffix) {
    std::string target = path + suffix;
    for (int n = 2; ::access(target.c_str(), F_OK) == 0; ++n)
        target = path + suffix + "-" + std::to_string(n);
    if (::rename(path.c_str(), target.c_str()) != 0)
        fail("Cannot set aside the journal", path, errno);
    syncFolder(path);
    return target;
}

} // namespace x35
