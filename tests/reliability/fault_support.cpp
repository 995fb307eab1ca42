#include "tests/reliability/fault_support.h"

#include "tests/support/cli_run.h"
#include "tests/support/fork_child.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35::test {

void Channel::send(const std::string& line) const {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_out, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Reads a byte at a time so that nothing past the newline is taken from the pipe. An empty result
// means an empty line, the end of the pipe or a read error alike.
std::string Channel::receive() const {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(m_in, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}

// Each side closes the pipe ends it does not use: if the parent kept up[1] open, receive() would
// never see the end of the pipe after the child is gone.
ChildProcess::ChildProcess(const std::function<int(const Channel&)>& body) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = forkChild([&] {
        ::close(down[1]);
        ::close(up[0]);
        const Channel channel(down[0], up[1]);
        try {
            return body(channel);
        } catch (const std::exception& e) {
            channel.send(std::string("exception: ") + e.what());
            throw;
        }
    });
    ::close(down[0]);
    ::close(up[1]);
    m_channel = Channel(up[0], down[1]);
    m_readFd = up[0];
    m_writeFd = down[1];
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so only a child not yet waited for is
    // killed.
    if (!m_waited) {
        ::kill(m_pid, SIGKILL);
        try {
            wait();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    ::close(m_readFd);
    ::close(m_writeFd);
}

void ChildProcess::kill(int signal) {
    ::kill(m_pid, signal);
}

int ChildProcess::wait() {
    if (!m_waited) {
        m_status = waitChild(m_pid);
        m_waited = true;
    }
    return m_status;
}

ChildResult runInChild(const std::function<int(const Channel&)>& body) {
    ChildProcess child(body);
    ChildResult result;
    // Reads before waiting, since a child blocked on a full pipe would never exit. An empty line
    // from body also ends the collecting.
    for (std::string line; !(line = child.channel().receive()).empty();)
        result.lines += line + "\n";
    result.status = child.wait();
    return result;
}

void limitFileSize(uint64_t limit) {
    // With the signal ignored, a write past the limit fails with EFBIG instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
        throw std::runtime_error("setrlimit failed");
}

SmallDisk::SmallDisk(const std::string& folder, uint64_t size) : m_folder(folder) {
    ::mkdir(folder.c_str(), 0755);
    if (::geteuid() != 0) {
        m_why = "mounting a small tmpfs needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(size);
    if (::mount("x35skin-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_why = std::string("mounting a small tmpfs failed: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk() {
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

// Needs the mount to have succeeded: otherwise the folder lies on the ordinary disk, and the loop
// would fill that.
void SmallDisk::fill() const {
    const std::string path = m_folder + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    static const std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// Compares the common length only: {1, 2, 3} against {1, 9} gives {1}, and the extra byte is not
// reported.
std::vector<uint64_t> differingOffsets(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint64_t> offsets;
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            offsets.push_back(i);
    return offsets;
}

CliRun runCliPreloaded(const std::string& shim, const std::vector<std::pair<std::string, std::string>>& settings,
                       const std::vector<std::string>& args) {
    // Under AddressSanitizer the preloaded disk comes before the sanitizer's runtime, which it otherwise
    // refuses; the runtime is still loaded, by the program itself.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Copied because setenv below may invalidate the pointer from getenv; afterwards sanitizer
    // only tells whether the variable was set.
    const std::string asanOptions = sanitizer ? sanitizer : "";
    ::setenv("ASAN_OPTIONS", (asanOptions + (asanOptions.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(),
             1);
    ::setenv("LD_PRELOAD", shim.c_str(), 1);
    for (const auto& [name, value] : settings)
        ::setenv(name.c_str(), value.c_str(), 1);
    const CliRun run = runCli(args);
    ::unsetenv("LD_PRELOAD");
    // Settings are removed, not put back to earlier values.
    for (const auto& [name, value] : settings)
        ::unsetenv(name.c_str());
    if (sanitizer)
        ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    return run;
}

} // namespace x35::test
