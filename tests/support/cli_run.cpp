#include "tests/support/cli_run.h"

#include "tests/support/files.h"
#include "tests/support/fork_child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace x35::test {

namespace {

// What execv takes, made before the fork. The child of a process with other threads may make only
// async-signal-safe calls until it execs: another thread may hold a lock of the allocator at the fork,
// and the child's first allocation then waits for ever (readers run beside a writing thread hung so
// under the address sanitizer).
class CliArgv {
public:
    explicit CliArgv(const std::vector<std::string>& args) : m_strings{X35_CLI_PATH} {
        m_strings.insert(m_strings.end(), args.begin(), args.end());
        for (std::string& s : m_strings)
            m_pointers.push_back(s.data());
        m_pointers.push_back(nullptr);
    }
    [[noreturn]] void exec() const {
        ::execv(m_pointers[0], m_pointers.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

} // namespace

void execCli(const std::vector<std::string>& args) {
    CliArgv(args).exec();
}

CliRun runCli(const std::vector<std::string>& args, std::optional<uint64_t> fileSizeLimit) {
    TempDir scratch;
    const std::string outPath = scratch.file("out"), errPath = scratch.file("err");
    const CliArgv argv(args);
    const std::optional<rlimit> limit =
        fileSizeLimit ? std::optional<rlimit>(
                            {static_cast<rlim_t>(*fileSizeLimit), static_cast<rlim_t>(*fileSizeLimit)})
                      : std::nullopt;

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start a child process: ") + std::strerror(errno));
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        if (limit) {
            // The signal keeps its default action, which kills: the program must ignore it itself.
            std::signal(SIGXFSZ, SIG_DFL);
            if (::setrlimit(RLIMIT_FSIZE, &*limit) != 0)
                ::_exit(126);
        }
        argv.exec();
    }
    CliRun run;
    run.exitCode = waitChild(pid);
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

} // namespace x35::test
