#pragma once

// The one seam for the file calls of the file layer and of the dump's and the journal's code. The default
// forwards each call to POSIX as it stands; a test installs a double that records the calls, fails one
// of them, or stops at a sync point as a power loss would, and so shows what the code does when the disk
// does not do what it was asked. Every call keeps POSIX's contract: -1 (or a short count) with errno set.
//
// Calls by name that only look (stat, lstat, realpath, access, readlink, opendir) stay direct: they
// change nothing a power loss could undo, and a failure of theirs is told like a missing file.

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

namespace x35 {

// A byte-range lock that belongs to the open file, not to the process (Linux's open-file-description locks;
// LockFileEx on Windows): closing another descriptor of the same file drops nothing.
enum class RangeLock { Unlock, Shared, Exclusive };

class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual int open(const char* path, int flags, mode_t mode = 0);
    virtual int close(int fd);
    virtual ssize_t pread(int fd, void* buf, size_t n, off_t at);
    virtual ssize_t pwrite(int fd, const void* buf, size_t n, off_t at);
    virtual ssize_t read(int fd, void* buf, size_t n);
    virtual ssize_t write(int fd, const void* buf, size_t n);
    virtual off_t lseek(int fd, off_t at, int whence);
    virtual int fsync(int fd);
    virtual int fdatasync(int fd);
    virtual int ftruncate(int fd, off_t len);
    virtual int fstat(int fd, struct stat* st);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int rename(const char* from, const char* to);
    virtual int link(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int fallocate(int fd, int mode, off_t at, off_t len);
    virtual int flock(int fd, int op);
    // Takes, changes or drops the lock on len bytes at at without waiting: -1 with errno EAGAIN (or EACCES)
    // when another open of the file holds one that conflicts. A lock may lie past the file's end.
    virtual int lockRange(int fd, RangeLock mode, off_t at, off_t len);
};

// The calls in use: POSIX's, or the double a test installed.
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
