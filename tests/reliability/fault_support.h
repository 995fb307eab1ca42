#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace x35::test {

// One end of the two pipes between a test and its child process; lines of text go both ways.
class Channel {
public:
    Channel(int in, int out) : m_in(in), m_out(out) {}
    void send(const std::string& line) const;
    // The next line without its newline; empty when the other side is gone.
    std::string receive() const;

private:
    int m_in;
    int m_out;
};

// A child of forkChild that runs body and exits with its result: a second program working on the same
// files at the same time, or one that is killed part-way. A body that throws ends with kChildThrew and
// sends the exception's message as its last line.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int(const Channel&)>& body);
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    const Channel& channel() const { return m_channel; }
    pid_t pid() const { return m_pid; }
    void kill(int signal);
    // The exit code, or 128 + the signal that ended it.
    int wait();

private:
    pid_t m_pid = -1;
    int m_readFd = -1;
    int m_writeFd = -1;
    Channel m_channel{-1, -1};
    bool m_waited = false;
    int m_status = -1;
};

// Runs body in a child to its end and gives its exit status and every line it sent.
struct ChildResult {
    int status = -1;
    std::string lines;
};
ChildResult runInChild(const std::function<int(const Channel&)>& body);

// Limits the size of files this process may write to limit bytes and makes writes beyond it fail with
// EFBIG instead of killing the process: the condition a nearly full quota or a ulimit gives.
void limitFileSize(uint64_t limit);

// A real small disk: a tmpfs of the given size mounted at folder (made when missing) for as long as the
// object lives. Mounting needs root; where it is refused, mounted() is false and why() says why.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, uint64_t size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    // Takes every free byte with one file, so that the next write that needs a block fails with ENOSPC.
    void fill() const;

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_why;
};

// The offsets at which two files differ (over their common length).
std::vector<uint64_t> differingOffsets(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

struct CliRun;
// Runs the command line with a shim preloaded (a disk that fails as the shim's settings say) and the
// settings in its environment, which is left as it was afterwards.
CliRun runCliPreloaded(const std::string& shim, const std::vector<std::pair<std::string, std::string>>& settings,
                       const std::vector<std::string>& args);

} // namespace x35::test
