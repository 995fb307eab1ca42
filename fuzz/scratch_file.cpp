/*
 * Gives a fuzz target a real file whose contents it can replace or patch for each input. The
 * constructor creates the file and keeps both descriptor and path: writing, sizing and reading go
 * through the descriptor, while size() and the removal go by the path. A failure to create, size
 * or write the file ends the process through fatal.
 */
#include "fuzz/scratch_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35::fuzz {

namespace {

[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "fuzz scratch file: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

std::string scratchFolder() {
    // Memory-backed where there is one: the targets rewrite a 4 MiB file for every input.
    if (::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

} // namespace

ScratchFile::ScratchFile(const std::string& suffix) {
    std::string pattern = scratchFolder() + "/x35skin-fuzz-XXXXXX" + suffix;
    // mkstemps fills in the six X in place and needs the length of what follows them: 4 for a
    // suffix such as ".bin".
    m_fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (m_fd < 0)
        fatal("cannot create " + pattern);
    m_path = pattern;
}

ScratchFile::~ScratchFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    ::unlink(m_path.c_str());
}

void ScratchFile::assign(const uint8_t* data, size_t size) {
    // Sizing comes first, so that the tail of a longer earlier input does not stay behind the new
    // bytes.
    truncate(size);
    writeAt(0, data, size);
}

void ScratchFile::writeAt(uint64_t offset, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // pwrite may take fewer bytes than asked, so each round goes on from done.
        const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fatal("cannot write " + m_path);
        done += static_cast<size_t>(n);
    }
}

void ScratchFile::truncate(uint64_t size) {
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        fatal("cannot size " + m_path);
}

std::vector<uint8_t> ScratchFile::readAt(uint64_t offset, size_t size) const {
    std::vector<uint8_t> bytes(size);
    const ssize_t n = ::pread(m_fd, bytes.data(), size, static_cast<off_t>(offset));
    // A range that crosses the end of the file gives fewer bytes, and a failed read gives none.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

uint64_t ScratchFile::size() const {
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

void brokenPromise(const std::string& what) {
    std::fprintf(stderr, "broken promise: %s\n", what.c_str());
    std::abort();
}

} // namespace x35::fuzz
