#include "base/io_seam.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace x35 {

int FileCalls::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int FileCalls::close(int fd) {
    return ::close(fd);
}

ssize_t FileCalls::pread(int fd, void* buf, size_t n, off_t at) {
    return ::pread(fd, buf, n, at);
}

ssize_t FileCalls::pwrite(int fd, const void* buf, size_t n, off_t at) {
    return ::pwrite(fd, buf, n, at);
}

ssize_t FileCalls::read(int fd, void* buf, size_t n) {
    return ::read(fd, buf, n);
}

ssize_t FileCalls::write(int fd, const void* buf, size_t n) {
    return ::write(fd, buf, n);
}

off_t FileCalls::lseek(int fd, off_t at, int whence) {
    return ::lseek(fd, at, whence);
}

int FileCalls::fsync(int fd) {
    return ::fsync(fd);
}

int FileCalls::fdatasync(int fd) {
    return ::fdatasync(fd);
}

int FileCalls::ftruncate(int fd, off_t len) {
    return ::ftruncate(fd, len);
}

int FileCalls::fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}

int FileCalls::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}

int FileCalls::fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
}

int FileCalls::rename(const char* from, const char* to) {
    return ::rename(from, to);
}

int FileCalls::link(const char* from, const char* to) {
    return ::link(from, to);
}

int FileCalls::unlink(const char* path) {
    return ::unlink(path);
}

int FileCalls::fallocate(int fd, int mode, off_t at, off_t len) {
    return ::fallocate(fd, mode, at, len);
}

int FileCalls::flock(int fd, int op) {
    return ::flock(fd, op);
}

int FileCalls::lockRange(int fd, RangeLock mode, off_t at, off_t len) {
    struct flock range {};
    range.l_type = static_cast<short>(mode == RangeLock::Shared      ? F_RDLCK
                                      : mode == RangeLock::Exclusive ? F_WRLCK
                                                                     : F_UNLCK);
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = len;
    return ::fcntl(fd, F_OFD_SETLK, &range);
}

namespace {

FileCalls& posixCalls() {
    static FileCalls calls;
    return calls;
}

// None until a test installs calls: a constant, so that it holds before any constructor runs.
FileCalls* g_calls = nullptr;

} // namespace

FileCalls& fileCalls() {
    return g_calls ? *g_calls : posixCalls();
}

ScopedFileCalls::ScopedFileCalls(FileCalls& calls) : m_previous(std::exchange(g_calls, &calls)) {}

ScopedFileCalls::~ScopedFileCalls() {
    g_calls = m_previous;
}

} // namespace x35
