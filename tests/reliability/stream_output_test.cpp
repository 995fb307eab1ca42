// Outputs that are streams: standard output as "-" or as /dev/stdout, a pipe whose reader is slower
// than the writer (so the pipe fills, more than once), compared byte for byte with the same output
// written to a file; standard output or error that a shell pointed at a file the command reads; a
// device that takes no byte; and a reader that goes away.

#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "tests/support/cli_run.h"
#include "tests/support/fork_child.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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

struct RedirectedRun {
    int exitCode = -1;
    std::string other; // what went to the other of standard output and standard error
};

// Runs x35skin-cli with its standard descriptor fd (1 or 2) opened on path with flags, as a shell's `>`
// or `>> path` opens it, and the other one on a file of its own.
RedirectedRun runWithStreamOn(int fd, const std::string& path, int flags,
                              const std::vector<std::string>& args) {
    TempDir scratch;
    const std::string otherPath = scratch.file("other");
    const int status = test::runInChild([&]() -> int {
        const int target = ::open(path.c_str(), flags);
        const int other = ::open(otherPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        if (target < 0 || other < 0 || null < 0 || ::dup2(target, fd) < 0 || ::dup2(other, 3 - fd) < 0 ||
            ::dup2(null, 0) < 0)
            return 126;
        test::execCli(args);
    });
    return {status, test::readText(otherPath)};
}

RedirectedRun runAppendingTo(const std::string& path, const std::vector<std::string>& args, int fd = 1) {
    return runWithStreamOn(fd, path, O_WRONLY | O_APPEND, args);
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
        const RedirectedRun run = runAppendingTo(c.into, c.args);
        EXPECT_EQ(run.exitCode, 2) << run.other;
        EXPECT_NE(run.other.find(c.into + " is "), std::string::npos) << run.other;
        EXPECT_NE(run.other.find("; choose another file"), std::string::npos) << run.other;
        EXPECT_EQ(test::fileHash(c.into), before);
    }
}

// The report of any command is refused as its outputs are, before anything is written: not a Changed: line
// at the dump's end, not the change itself, not a journal or a picture grown by a notice. With standard
// error the refusal cannot even be said there.
TEST(StreamOutput, AReportOntoAFileTheCommandReadsIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir, "t.bin");
    const std::string other = test::makeInvertedDemoFlash(dir, "other.bin");
    const std::string skin = dir.file("t.skn");
    ASSERT_EQ(test::runCli({"skin-export", flash, skin}).exitCode, 0);
    // Picture 2 of the other dump: it differs from the dump's, so that an import would write.
    const std::string picture = dir.file("a.bmp");
    ASSERT_EQ(test::runCli({"export", other, "2", picture}).exitCode, 0);
    std::filesystem::create_directory(dir.file("pics"));
    ASSERT_EQ(test::runCli({"export", other, "2", dir.file("pics/2_wbmp.bmp")}).exitCode, 0);
    // A journal that holds a change, and a second dump that has a journal to protect too.
    const std::string journaled = test::makeDemoFlash(dir, "j.bin");
    ASSERT_EQ(test::runCli({"import", journaled, "2", picture}).exitCode, 0);
    const std::string journal = journaled + ".x35journal";
    ASSERT_TRUE(test::fileExists(journal));

    const struct {
        std::vector<std::string> args;
        std::string into;
        int fd;
        const char* says; // the refusal on standard error; nothing when that is the file
    } cases[] = {
        {{"list", flash}, flash, 1, "t.bin is the flash being worked on; choose another file"},
        {{"info", "--json", flash}, flash, 1, "t.bin is the flash being worked on"},
        {{"import", flash, "2", picture},
         flash,
         1,
         "t.bin is the flash being worked on; choose another file"},
        {{"import", flash, "2", picture}, flash, 2, nullptr},
        {{"import", flash, "2", picture}, picture, 1, "a.bmp is the picture being imported"},
        {{"import", flash, "--all", dir.file("pics")}, dir.file("pics/2_wbmp.bmp"), 2, nullptr},
        {{"crc", "--fix", flash}, flash, 2, nullptr},
        {{"skin-insert", flash, skin}, skin, 1, "t.skn is the skin being inserted"},
        {{"skin-insert", "--dry-run", flash, skin}, skin, 1, "t.skn is the skin being checked"},
        {{"skin-info", skin}, skin, 1, "t.skn is the skin being read"},
        {{"gallery", skin, dir.file("g.png")}, skin, 1, "t.skn is the skin being drawn"},
        {{"diff", flash, other}, other, 1, "other.bin is compared here"},
        {{"diff", journaled, flash}, journal, 1, "is the journal of a flash compared here"},
        {{"history", journaled}, journal, 1, "x35journal is the journal of the flash being worked on"},
        {{"undo", journaled}, journal, 2, nullptr},
        {{"export", flash, "5", dir.file("five.bmp")}, flash, 1, "t.bin is the flash being worked on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.fd == 1 ? " >> " : " 2>> ") + c.into);
        const uint64_t intoBefore = test::fileHash(c.into);
        const uint64_t flashBefore = test::fileHash(flash), journalBefore = test::fileHash(journal);
        const RedirectedRun run = runAppendingTo(c.into, c.args, c.fd);
        EXPECT_EQ(run.exitCode, 2) << run.other;
        if (c.says != nullptr) {
            EXPECT_NE(run.other.find(c.says), std::string::npos) << run.other;
        } else {
            EXPECT_EQ(run.other, "") << "standard output holds no word of the refusal";
        }
        EXPECT_EQ(test::fileHash(c.into), intoBefore);
        EXPECT_EQ(test::fileHash(flash), flashBefore);
        EXPECT_EQ(test::fileHash(journal), journalBefore);
    }
    EXPECT_FALSE(test::fileExists(flash + ".x35journal")) << "a refused change made no journal";
    EXPECT_FALSE(test::fileExists(dir.file("five.bmp")));
}

// A character device that takes no byte, as a full disk does (the kernel's "full" device, 1,7), made
// here; standard output or error on it fails every write with ENOSPC. Empty, with why, when it cannot be
// made (not root).
std::string fullDevice(const TempDir& dir, std::string& why) {
    const std::string path = dir.file("full");
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        why = std::string("cannot make a full device here: ") + std::strerror(errno);
        return {};
    }
    return path;
}

// Output that does not reach standard output is no success: every report into a full device is an error
// of the command, exit 3, and says so on standard error.
TEST(StreamOutput, AReportThatCannotBeWrittenIsAnError) {
    TempDir dir;
    std::string why;
    const std::string full = fullDevice(dir, why);
    if (full.empty())
        GTEST_SKIP() << why;
    const std::string flash = test::makeDemoFlash(dir);
    const std::string copy = test::makeDemoFlash(dir, "copy.bin");
    const std::string inverted = test::makeInvertedDemoFlash(dir, "inverted.bin");
    const std::string stale = test::makeDemoFlash(dir, "stale.bin");
    test::patchFile(stale, kStoredCrcOffset, {1, 2, 3, 4});
    const std::string skin = dir.file("d.skn");
    ASSERT_EQ(test::runCli({"skin-export", flash, skin}).exitCode, 0);
    const struct {
        std::vector<std::string> args;
        int normally; // the exit code with standard output on a file
    } cases[] = {
        {{"list", flash}, 0},
        {{"list", "--json", flash}, 0},
        {{"info", flash}, 0},
        {{"info", "--json", flash}, 0},
        {{"history", flash}, 0},
        {{"diff", flash, copy}, 0},
        {{"diff", "--json", flash, copy}, 0},
        {{"crc", flash}, 0},
        {{"skin-info", "--json", skin}, 0},
        {{"skin-insert", "--dry-run", flash, skin}, 0},
        {{"help"}, 0},
        {{"list", "--help"}, 0},
        {{"--version"}, 0},
        // A check that fails says so, but the report it could not give decides: exit 3, not 1.
        {{"diff", flash, inverted}, 1},
        {{"crc", stale}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back() + " > full");
        EXPECT_EQ(test::runCli(c.args).exitCode, c.normally);
        const RedirectedRun run = runWithStreamOn(1, full, O_WRONLY, c.args);
        EXPECT_EQ(run.exitCode, 3) << run.other;
        EXPECT_NE(run.other.find("Cannot write standard output: "), std::string::npos) << run.other;
        EXPECT_NE(run.other.find("no space left"), std::string::npos) << run.other;
    }
}

// A notice or a Changed: line that cannot be said on standard error fails the command as well: exit 3.
// A notice said before the change stops it there, so the dump stays as it was.
TEST(StreamOutput, ANoticeThatCannotBeSaidIsAnError) {
    TempDir dir;
    std::string why;
    const std::string full = fullDevice(dir, why);
    if (full.empty())
        GTEST_SKIP() << why;
    const std::string flash = test::makeDemoFlash(dir);
    // A 24-bit BMP of picture 5's size in mid grey, which the import names in a notice before it writes.
    std::vector<uint8_t> grey(54 + 104 * 3 * 80, 0x80);
    test::putBmpHeaders(grey, 54, 104, 80, 24);
    test::writeFile(dir.file("grey.bmp"), grey);
    const uint64_t before = test::fileHash(flash);

    const RedirectedRun notice =
        runWithStreamOn(2, full, O_WRONLY, {"import", flash, "5", dir.file("grey.bmp")});
    EXPECT_EQ(notice.exitCode, 3);
    EXPECT_EQ(notice.other, "");
    EXPECT_EQ(test::fileHash(flash), before);
    EXPECT_FALSE(test::fileExists(flash + ".x35journal"));

    // The picture goes to standard output, its Changed: line to standard error.
    const RedirectedRun changed = runWithStreamOn(2, full, O_WRONLY, {"export", flash, "5", "-"});
    EXPECT_EQ(changed.exitCode, 3);
    EXPECT_GT(changed.other.size(), 0u) << "the picture was written before its line";
}

// Runs x35skin-cli with standard output closed, as `>&-` leaves it; returns the exit code and stderr.
RedirectedRun runWithoutStandardOutput(const std::vector<std::string>& args) {
    TempDir scratch;
    const std::string errPath = scratch.file("err");
    const int status = test::runInChild([&]() -> int {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        if (err < 0 || null < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 0) < 0 || ::close(1) != 0)
            return 126;
        test::execCli(args);
    });
    return {status, test::readText(errPath)};
}

// A closed standard output is the first free descriptor, which the dump would take when it is opened: the
// report would then be written into the dump. It is an error instead, and the dump changes only as the
// command changes it.
TEST(StreamOutput, AClosedStandardOutputIsAnErrorAndNeverTheDump) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    const std::string stale = test::makeDemoFlash(dir, "stale.bin");
    test::patchFile(stale, kStoredCrcOffset, {1, 2, 3, 4});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", flash}, {"crc", "--fix", stale}, {"undo", stale}}) {
        SCOPED_TRACE(args[0] + " " + args.back() + " >&-");
        const RedirectedRun run = runWithoutStandardOutput(args);
        EXPECT_EQ(run.exitCode, 3) << run.other;
        EXPECT_NE(run.other.find("Cannot write standard output: "), std::string::npos) << run.other;
    }
    // crc --fix wrote the pair and undo took it back: the dump is the stale one, byte for byte.
    std::vector<uint8_t> expected = test::readFile(flash);
    std::copy_n(std::vector<uint8_t>{1, 2, 3, 4}.begin(), 4, expected.begin() + kStoredCrcOffset);
    EXPECT_TRUE(test::readFile(stale) == expected) << "the dump holds bytes of no change";
}

// A reader that goes away (`list | head -1`) ends the command through SIGPIPE, as every filter ends: no
// error about the pipe, and none of the rest of the output written anywhere.
TEST(StreamOutput, AReaderThatGoesAwayEndsTheCommandQuietly) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    const std::string errPath = dir.file("err");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe of one page: the list does not fit, so the command is still writing when the reader leaves.
    ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    const pid_t pid = test::forkChild([&]() -> int {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        if (err < 0 || null < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 0) < 0)
            return 126;
        ::close(fds[0]);
        test::execCli({"list", flash});
    });
    ::close(fds[1]);
    std::string first;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        first += c;
    ::close(fds[0]);
    const int status = test::waitChild(pid);
    EXPECT_EQ(first.rfind("Picture ", 0), 0u) << first; // the header over the columns
    EXPECT_EQ(status, 128 + SIGPIPE) << "ended with " << status;
    EXPECT_EQ(test::readText(errPath), "");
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

namespace x35 {
namespace {

// A run with standard output on a terminal of its own (a pseudo-terminal) and standard error in a file:
// what reached the terminal, what standard error holds, and the exit status.
struct TerminalRun {
    std::string terminal, err;
    int status = -1;
};

TerminalRun runWithTerminalOut(const std::vector<std::string>& args) {
    TerminalRun run;
    TempDir scratch;
    const std::string errPath = scratch.file("err");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    const std::string slavePath = ::ptsname(master);
    const pid_t pid = test::forkChild([&]() -> int {
        const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (slave < 0 || err < 0 || ::dup2(slave, 1) < 0 || ::dup2(err, 2) < 0)
            return 126;
        test::execCli(args);
    });
    // Read while the child writes (a terminal holds a few KiB); the read fails (EIO) once it has gone.
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        run.terminal.append(buffer, static_cast<size_t>(n));
    run.status = test::waitChild(pid);
    ::close(master);
    run.err = test::readText(errPath);
    return run;
}

TEST(StreamOutput, BinaryOutputToATerminalIsRefusedWithAHint) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    const struct {
        std::vector<std::string> args;
        const char* what;
    } cases[] = {
        {{"export", flash, "2", "-"}, "the picture is binary"},
        {{"export", flash, "2", "-", "--format", "png"}, "the picture is binary"},
        {{"gallery", flash, "-"}, "the gallery is binary"},
        {{"diff", flash, flash, "--sheet", "-"}, "the sheet is binary"},
    };
    for (const auto& c : cases) {
        const TerminalRun run = runWithTerminalOut(c.args);
        ASSERT_NE(run.status, -1) << "no pseudo-terminal";
        EXPECT_EQ(run.status, 2) << c.args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.what), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("redirect it to a file (> out.png) or pipe it to a program"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.terminal, "") << c.args[0];
    }
    // A skin is text, and goes to a terminal as it is.
    const TerminalRun skin = runWithTerminalOut({"skin-export", flash, "-"});
    EXPECT_EQ(skin.status, 0) << skin.err;
    EXPECT_NE(skin.terminal.find("[SIEMENS SKIN ID]"), std::string::npos);
}

} // namespace
} // namespace x35
