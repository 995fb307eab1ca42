#include "tests/support/cli_run.h"

#include "tests/support/files.h"
#include "tests/support/fork_child.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace x35::test {

void execCli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{X35_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
}

CliRun runCli(const std::vector<std::string>& args, std::optional<uint64_t> fileSizeLimit) {
    TempDir scratch;
    const std::string outPath = scratch.file("out"), errPath = scratch.file("err");

    const int status = runInChild([&]() -> int {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            return 126;
        if (fileSizeLimit) {
            // The signal keeps its default action, which kills: the program must ignore it itself.
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit r{static_cast<rlim_t>(*fileSizeLimit), static_cast<rlim_t>(*fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
                return 126;
        }
        execCli(args);
    });
    CliRun run;
    run.exitCode = status;
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

} // namespace x35::test
