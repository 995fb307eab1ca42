// Real x35skin-cli runs killed part-way: a whole skin-insert and an import --all of every picture are
// SIGKILLed at many moments, and after the next open for writing the dump is as it was before the
// command or as it is after it, whole, never a mix of old and new pictures under a stale CRC.

#include "flash/full_flash.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "flash/picture_table.h"
#include "skins/skin_commands.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

struct Seen {
    int before = 0;
    int after = 0;
    int mixed = 0;
};

// Runs the command once to learn its duration and its result, then kills it at moments spread over three
// times that duration (a loaded machine runs it slower), settling and restoring the dump after each kill.
Seen killAtVariedMoments(const std::string& dump, const std::vector<std::string>& args) {
    const Bytes before = test::readFile(dump);
    const std::string journal = journalPathOf(dump);
    fs::remove(journal);
    const auto start = std::chrono::steady_clock::now();
    const test::CliRun run = test::runCli(args);
    const auto duration = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Bytes after = test::readFile(dump);
    EXPECT_NE(after, before);

    Seen seen;
    // What the killed commands say is not looked at; it goes to a file of the test's own rather than
    // into a device of the machine.
    const TempDir scratch;
    const std::string said = scratch.file("said");
    constexpr int kKills = 36;
    for (int i = 0; i < kKills; ++i) {
        test::writeFile(dump, before);
        fs::remove(journal);
        test::ChildProcess child([&](const test::Channel& channel) -> int {
            const int sink = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(sink, STDOUT_FILENO);
            ::dup2(sink, STDERR_FILENO);
            channel.send("ready");
            test::execCli(args);
        });
        EXPECT_EQ(child.channel().receive(), "ready");
        std::this_thread::sleep_for(duration * i / (kKills / 3));
        child.kill(SIGKILL);
        child.wait();
        {
            // The next open for writing, as every writing command of both programs does it.
            FullFlash flash(dump);
            try {
                JournalPeer::recover(flash);
            } catch (const Error& e) {
                ADD_FAILURE() << "kill " << i << ": " << e.what();
            }
        }
        const Bytes now = test::readFile(dump);
        if (now == before)
            ++seen.before;
        else if (now == after)
            ++seen.after;
        else
            ADD_FAILURE() << "kill " << i << " left a dump that is neither state: "
                          << test::differingOffsets(now, before).size() << " bytes differ from before, "
                          << test::differingOffsets(now, after).size() << " from after";
    }
    return seen;
}

TEST(KilledCommand, AWholeSkinInsertLeavesTheDumpBeforeOrAfterWhole) {
    TempDir dir;
    const std::string dump = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    {
        const FullFlash other(test::makeInvertedDemoFlash(dir, "other.bin", PhoneModel::S35));
        ExportSkin(other, ReadPictureTable(other), dir.file("other.skn"), {});
    }
    const Seen seen = killAtVariedMoments(dump, {"skin-insert", dump, dir.file("other.skn")});
    EXPECT_GT(seen.before, 0);
    EXPECT_GT(seen.after, 0);
}

TEST(KilledCommand, AnImportOfEveryPictureLeavesTheDumpBeforeOrAfterWhole) {
    TempDir dir;
    const std::string dump = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    const test::CliRun exported =
        test::runCli({"export", test::makeInvertedDemoFlash(dir, "other.bin", PhoneModel::S35), "--all",
                      dir.file("pics")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const Seen seen = killAtVariedMoments(dump, {"import", dump, "--all", dir.file("pics")});
    EXPECT_GT(seen.before, 0);
    EXPECT_GT(seen.after, 0);
}

} // namespace
} // namespace x35
