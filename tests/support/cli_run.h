#pragma once

// The command line run as another program, as a user runs it: for the tests of the command line, of the
// window beside it and of the promise the two keep. It links nothing of the product.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace x35::test {

// In a child process: replaces it with x35skin-cli and the arguments; exits 127 when that fails.
[[noreturn]] void execCli(const std::vector<std::string>& args);

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs x35skin-cli with the arguments, stdin from /dev/null, and collects both streams. With a
// fileSizeLimit the child runs under that RLIMIT_FSIZE with SIGXFSZ at its default action (a kill), as
// a shell's ulimit -f leaves it: the program must turn the limit into an error of its own.
CliRun runCli(const std::vector<std::string>& args, std::optional<uint64_t> fileSizeLimit = std::nullopt);

} // namespace x35::test
