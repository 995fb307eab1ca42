// Standard output on a file system that reports a failed write only when the file is closed (NFS, a
// quota): the command must not end as done, however well every write seemed to go.

#include "cli/console.h"
#include "tests/support/fault_calls.h"
#include "tests/support/files.h"
#include "tests/support/fork_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;

TEST(ConsoleClose, AStandardOutputWhoseCloseFailsEndsTheCommandAsFailed) {
    for (const int err : {EIO, EDQUOT, ENOSPC}) {
        TempDir dir;
        const std::string out = dir.file("out"), errFile = dir.file("err");
        const int code = test::runInChild([&] {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0)
                return 126;
            test::FaultCalls disk(dir.path());
            disk.fail(test::CallMatch({test::CallKind::Close}), 0, err);
            const ScopedFileCalls scope(disk);
            cli::Console console;
            console.line(cli::Stream::Out, "the report");
            return console.end(CommandOutcome{});
        });
        EXPECT_EQ(code, cli::kFileUnusable) << std::strerror(err);
        EXPECT_EQ(test::readText(out), "the report\n");
        EXPECT_NE(test::readText(errFile).find("Cannot write standard output: "), std::string::npos)
            << test::readText(errFile);
    }
}

} // namespace
} // namespace x35
