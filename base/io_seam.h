#pragma once

// The one seam for the calls that change data, made by the file layer and by the dump's and the journal's
// code. The default is the operating system's (io_seam_posix.cpp or io_seam_win.cpp, one of them in a
// build); a test installs a double that records the calls, fails one of them, or stops at a sync point as
// a power loss would, and so shows what the code does when the disk does not do what it was asked.
//
// Its types are its own, the same on every system: a descriptor is an int (a CRT descriptor on Windows,
// whose handle the Windows side reaches through it), sizes and offsets are 64 bits, and every call keeps
// POSIX's contract: -1 (or a short count) with errno set to the POSIX error that says why.
//
// Calls that only look (a file's identity by its name, real paths, folders, the state folder, the
// terminal, local time) are in base/platform.h: they change nothing a power loss could undo.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

// How open opens: one access, and any of the rest. Every file is opened in binary, is not inherited by
// a program this one starts, and never becomes a controlling terminal.
enum OpenFlag : unsigned {
    OpenRead = 0,
    OpenWrite = 1,
    OpenReadWrite = 2,
    OpenAccessMask = 3,
    OpenCreate = 1u << 2,      // made when missing, with the permissions given
    OpenExclusive = 1u << 3,   // with OpenCreate: fails (EEXIST) when the name is taken
    OpenTruncate = 1u << 4,    // cut to nothing
    OpenNoFollow = 1u << 5,    // a symbolic link at the name is not followed (ELOOP)
    OpenNonBlocking = 1u << 6, // a FIFO does not wait for its other end
    OpenFolder = 1u << 7,      // the name must be a folder (for flushing it)
};

enum class FileKind { Regular, Folder, CharacterDevice, BlockDevice, Fifo, Socket, SymbolicLink, Other };

// What fstat tells about an open file (and platform.h's statusOf about a name).
struct FileStatus {
    FileKind kind = FileKind::Other;
    uint64_t size = 0;
    // Where the bytes live: the device and inode, or on Windows the volume's serial number and the file's
    // index, which no rename or second name changes.
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 1;
    uint32_t permissions = 0; // the mode's 07777; on Windows 0444 or 0666, by the read-only attribute
    uint32_t owner = 0;
    uint32_t group = 0;
    // When the bytes were last written, and when the file's status last changed (no program sets that one
    // back), in nanoseconds since 1970; on Windows both are the last write. A file system stamps them with
    // a coarse clock, so equal times do not mean that nothing was written in between (FullFlash::unchangedSince).
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
};

// Where lseek counts from. Data and Hole find the next byte of data or of a hole at or after the offset
// (ENXIO past the end); a system that cannot tell has no holes.
enum class Seek { Set, Current, End, Data, Hole };

// The lock on a whole file that lock takes without waiting (EWOULDBLOCK when another holds one that
// conflicts), or lets go. Locks are advisory: on Windows the lock is of one byte past any file's data, so
// that it keeps no one from the bytes themselves, as on POSIX.
enum class Lock { Shared, Exclusive, Unlock };

// A byte-range lock that belongs to the open file, not to the process (Linux's open-file-description locks;
// LockFileEx on Windows): closing another descriptor of the same file drops nothing.
enum class RangeLock { Unlock, Shared, Exclusive };

class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual int open(const char* path, unsigned flags, uint32_t permissions = 0);
    virtual int close(int fd);
    virtual int64_t pread(int fd, void* buf, size_t n, uint64_t at);
    virtual int64_t pwrite(int fd, const void* buf, size_t n, uint64_t at);
    virtual int64_t read(int fd, void* buf, size_t n);
    virtual int64_t write(int fd, const void* buf, size_t n);
    virtual int64_t lseek(int fd, int64_t at, Seek from);
    virtual int fsync(int fd);
    virtual int fdatasync(int fd);
    // Makes the bytes and lengths of files just written durable in one wait for the disk, not one per
    // file: a batch of hundreds of files flushed one by one waits hundreds of times. POSIX flushes the
    // whole file system that holds fd (any descriptor on it; a folder's will do) with syncfs, and the
    // names in written are not looked at. Windows has no such call: there each file named in written is
    // opened in turn and flushed, and fd is not looked at. So the one caller names its files on every
    // system, and never holds them all open at once. Names made or moved are not made durable by it:
    // their folder still needs its fsync.
    virtual int syncFileSystem(int fd, const std::vector<std::string>& written);
    virtual int ftruncate(int fd, uint64_t length);
    virtual int fstat(int fd, FileStatus* status);
    virtual int fchmod(int fd, uint32_t permissions);
    virtual int fchown(int fd, uint32_t owner, uint32_t group);
    // Moves from to to, replacing a file there, in one step that leaves one or the other under the name.
    virtual int rename(const char* from, const char* to);
    // Moves from to to only when no file is there (EEXIST otherwise), never replacing one that appeared.
    virtual int renameNoReplace(const char* from, const char* to);
    // A second name for the file at from; fails where to is taken, or where the file system has no hard
    // links (FAT).
    virtual int link(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int mkdir(const char* path, uint32_t permissions);
    // Gives [at, at + length) its blocks without changing the file's length (EOPNOTSUPP when the file
    // system cannot).
    virtual int reserve(int fd, uint64_t at, uint64_t length);
    virtual int lock(int fd, Lock lock);
    // Takes, changes or drops the lock on length bytes at at without waiting: -1 with errno EAGAIN when
    // another open of the file holds one that conflicts. A lock may lie past the file's end.
    virtual int lockRange(int fd, RangeLock mode, uint64_t at, uint64_t length);
};

// The calls in use: the system's, or the double a test installed.
FileCalls& fileCalls();

// Installs calls for as long as it lives and then puts back the ones it replaced. Scopes nest; the calls
// must outlive the scope, and so must nothing opened under them that a later call would reach.
class ScopedFileCalls {
public:
    explicit ScopedFileCalls(FileCalls& calls);
    ~ScopedFileCalls();
    ScopedFileCalls(const ScopedFileCalls&) = delete;
    ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

private:
    FileCalls* m_previous;
};

} // namespace x35
