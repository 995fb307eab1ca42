// Outputs that are streams: standard output as "-" or as /dev/stdout, a pipe whose reader is slower
// than the writer (so the pipe fills, more than once), compared byte for byte with the same output
// written to a file; and standard output that a shell pointed at a file the command reads.

#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "tests/support/fork_child.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace x35 {
namespace {

using test::TempDir;

struct PipeRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs x35skin-cli with its stdout on a pipe that is read in small pieces with pauses between them.
PipeRun runIntoSlowPipe(const std::vector<std::string>& args) {
    TempDir scratch;
    const std::string errPath = scratch.file("err");
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error(std::strerror(errno));
    const pid_t pid = test::forkChild([&]() -> int {
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 2) < 0)
            return 126;
        ::close(fds[0]);
        test::execCli(args);
    });
    ::close(fds[1]);
    PipeRun run;
    char buffer[4096];
    for (;;) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    run.exitCode = test::waitChild(pid);
    run.err = test::readText(errPath);
    return run;
}

TEST(StreamOutput, ASlowPipeGetsTheWholeOutputAsAFileWould) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    ASSERT_EQ(test::runCli({"skin-export", flash, dir.file("file.skn")}).exitCode, 0);
    // At scale 1 the gallery is one page, which is what standard output can take.
    ASSERT_EQ(test::runCli({"gallery", flash, dir.file("gallery.png"), "--scale", "1"}).exitCode, 0);
    ASSERT_EQ(test::runCli({"export", flash, "5", dir.file("file.png")}).exitCode, 0);
    ASSERT_EQ(test::runCli({"export", flash, "5", dir.file("file.bmp")}).exitCode, 0);
    const std::string skin = test::readText(dir.file("file.skn"));
    ASSERT_GT(skin.size(), 65536u * 4) << "the skin must fill the pipe several times";

    const struct {
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {{"skin-export", flash, "/dev/stdout"}, "file.skn"},
        {{"skin-export", flash, "-"}, "file.skn"},
        {{"gallery", flash, "-", "--scale", "1"}, "gallery.png"},
        {{"export", flash, "5", "-", "--format", "png"}, "file.png"},
        {{"export", flash, "5", "-"}, "file.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const PipeRun run = runIntoSlowPipe(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string expected = test::readText(dir.file(c.file));
        EXPECT_EQ(run.out.size(), expected.size());
        EXPECT_TRUE(run.out == expected) << "the bytes differ from " << c.file;
    }
}

struct AppendRun {
    int exitCode = -1;
    std::string err;
};

// Runs x35skin-cli with its stdout appended to path, as `... >> path` does.
AppendRun runAppendingTo(const std::string& path, const std::vector<std::string>& args) {
    TempDir scratch;
    const std::string errPath = scratch.file("err");
    const int status = test::runInChild([&]() -> int {
        const int out = ::open(path.c_str(), O_WRONLY | O_APPEND);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || null < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 0) < 0)
            return 126;
        test::execCli(args);
    });
    return {status, test::readText(errPath)};
}

TEST(StreamOutput, StandardOutputOntoAFileTheCommandReadsIsRefused) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    // A skin that differs from the dump in one picture: a one-page sheet of changes.
    const std::string other = test::makeDemoFlash(dir, "other.bin");
    const uint32_t firstPicture =
        ReadPictureTable(FullFlash(other, FlashAccess::ReadOnly)).at(0).FileOffset();
    test::patchFile(other, firstPicture, std::vector<uint8_t>(16, 0x5A));
    const std::string skin = dir.file("other.skn");
    ASSERT_EQ(test::runCli({"skin-export", other, skin}).exitCode, 0);
    ASSERT_EQ(test::runCli({"diff", flash, skin}).exitCode, 1) << "the skin must differ from the dump";

    const struct {
        std::vector<std::string> args;
        std::string into;
    } cases[] = {
        {{"export", flash, "5", "-"}, flash},
        {{"skin-export", flash, "-"}, flash},
        {{"gallery", flash, "-", "--scale", "1"}, flash},
        {{"diff", flash, skin, "--sheet", "-"}, flash},
        {{"diff", flash, skin, "--sheet", "-"}, skin},
        {{"skin-insert", "--dry-run", "--sheet", "-", flash, skin}, flash},
        {{"skin-insert", "--dry-run", "--sheet", "-", flash, skin}, skin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " >> " + c.into);
        const uint64_t before = test::fileHash(c.into);
        const AppendRun run = runAppendingTo(c.into, c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.into + " is "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; choose another file"), std::string::npos) << run.err;
        EXPECT_EQ(test::fileHash(c.into), before);
    }
}

// With the sheet on standard output, a refusal's report goes to stderr: the stream holds a PNG or nothing.
TEST(StreamOutput, ARefusedDryRunKeepsItsWordsOffTheSheet) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    const std::string s35 = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    ASSERT_EQ(test::runCli({"skin-export", s35, dir.file("s35.skn")}).exitCode, 0);
    const test::CliRun run =
        test::runCli({"skin-insert", "--dry-run", "--sheet", "-", flash, dir.file("s35.skn")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Sorry! Skin Not For This FullFlash!"), std::string::npos) << run.err;
}

} // namespace
} // namespace x35
