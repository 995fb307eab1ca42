// The test support's child processes end where they began: a body that throws or fails a check ends
// its child with a status of its own and a line saying why, and never runs on into the test framework,
// which would run the remaining tests in the child and remove the parent's folders on its way out.

#include "tests/support/fork_child.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;

// Points the child's stdout and stderr at path, so that what it says can be read afterwards and a
// check it fails does not show in this test's own output.
void sayInto(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0)
        ::_exit(126);
}

struct ChildCase {
    const char* name;
    std::function<int()> body;
    int status;
    std::string said; // found in what the child wrote on stderr ("" for nothing in particular)
};

TEST(ForkChild, EveryWayABodyEndsStaysInTheChild) {
    TempDir dir;
    const std::string kept = dir.file("kept");
    test::writeText(kept, "the parent's");
    const std::string said = dir.file("said");
    const ChildCase cases[] = {
        {"returns", [] { return 3; }, 3, ""},
        {"throws a standard exception",
         []() -> int { throw std::runtime_error("the disk is gone"); }, test::kChildThrew,
         "threw std::runtime_error: the disk is gone"},
        {"throws something else", []() -> int { throw 42; }, test::kChildThrew, "threw int"},
        {"fails a check only it sees",
         [] {
             EXPECT_EQ(1, 2) << "in the child";
             return 0;
         },
         test::kChildFailedCheck, ""},
        {"is killed", [] { return ::raise(SIGKILL); }, 128 + SIGKILL, ""},
    };
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = test::runInChild([&] {
            sayInto(said);
            return c.body();
        });
        EXPECT_EQ(status, c.status);
        const std::string text = test::readText(said);
        EXPECT_TRUE(test::contains(text, c.said)) << text;
        EXPECT_EQ(test::readText(kept), "the parent's") << "the child removed the parent's folder";
    }
}

TEST(ForkChild, ABodyRunAsNobodyThatThrowsEndsInTheChild) {
    TempDir dir;
    const std::string said = dir.file("said");
    bool ranHere = false;
    const int status = test::runAsNobody([&]() -> bool {
        sayInto(said);
        ranHere = true;
        throw std::runtime_error("unreadable as nobody");
    });
    if (status == 77)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(status, test::kChildThrew);
    EXPECT_TRUE(test::contains(test::readText(said), "unreadable as nobody"));
    EXPECT_FALSE(ranHere) << "the body ran in this process";
}

} // namespace
} // namespace x35
