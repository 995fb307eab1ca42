// The progress bar on a terminal: one look for every long command ("Label [###...]  42%"), one counter per
// run, drawn again only when its line changes.

#include "tests/support/cli_run.h"
#include "tests/support/fork_child.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

// Runs the command with standard error on a terminal of its own and gives what the terminal got.
std::string stderrOnATerminal(const std::vector<std::string>& args) {
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        return "forkpty failed";
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        test::execCli(args);
    }
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    ::close(terminal);
    test::waitChild(pid);
    return got;
}

TEST(CliProgress, EveryLongCommandDrawsOneBarOfOneLook) {
    TempDir dir;
    const std::string dump = test::makeDemoFlash(dir);
    ASSERT_EQ(runCli({"export", dump, "--all", dir.file("pics")}).exitCode, 0);
    ASSERT_EQ(runCli({"skin-export", dump, dir.file("d.skn")}).exitCode, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"export", dump, "--all", dir.file("again")},
        {"skin-export", dump, dir.file("e.skn")},
        {"import", dump, "--all", dir.file("pics"), "--dry-run"},
        {"skin-insert", dump, dir.file("d.skn"), "--dry-run"},
    };
    const std::regex look(R"([A-Z][a-z]+ \[#*\.*\] +\d{1,3}%)");
    for (const std::vector<std::string>& args : commands) {
        const std::string got = stderrOnATerminal(args);
        std::vector<std::string> draws;
        std::set<std::string> labels;
        for (size_t at = got.find('\r'); at != std::string::npos; at = got.find('\r', at + 1)) {
            const size_t end = got.find_first_of("\r\n", at + 1);
            const std::string line = got.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            if (line.empty() || line.starts_with("\x1B[K"))
                continue;
            draws.push_back(line);
            labels.insert(line.substr(0, line.find(' ')));
        }
        const std::string said = args[0] + ": " + std::to_string(draws.size()) + " draws";
        ASSERT_FALSE(draws.empty()) << said << "\n" << got;
        EXPECT_LE(draws.size(), 101u) << said;
        EXPECT_EQ(labels.size(), 1u) << said;
        for (size_t k = 0; k < draws.size(); ++k) {
            EXPECT_TRUE(std::regex_match(draws[k], look)) << said << ": '" << draws[k] << "'";
            if (k > 0) {
                EXPECT_NE(draws[k], draws[k - 1]) << said << ": drawn again unchanged";
            }
        }
    }
}

} // namespace
} // namespace x35
