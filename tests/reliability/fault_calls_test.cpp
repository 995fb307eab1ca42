// The power-loss model of the test disk, on one small folder: what each tear pattern keeps of the writes
// since a sync, and which names a loss undoes. Every sweep's verdict rests on this.

#include "base/io_seam.h"
#include "tests/support/fault_calls.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace x35 {
namespace {

using test::CallKind;
using test::CallMatch;
using test::FaultCalls;
using test::Tear;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

void pwriteAll(int fd, const Bytes& bytes, uint64_t at) {
    ASSERT_EQ(fileCalls().pwrite(fd, bytes.data(), bytes.size(), at), static_cast<int64_t>(bytes.size()));
}

// Through the double, in this order: "f" (2048 bytes of 'a', durable) gets 1000 'b' at 100 and a sync;
// "kept" is made, written, synced and named durably by a folder sync; then, with nothing synced again,
// "f" gets 1200 'c' at 700 and 300 'd' at 2000 (past its end), "new" is made and synced, "old" is renamed
// to "renamed", "gone" is removed, and the power goes at f's next sync.
void runScenario(const TempDir& dir, int& f) {
    f = fileCalls().open(dir.file("f").c_str(), OpenReadWrite, 0);
    pwriteAll(f, Bytes(1000, 'b'), 100);
    ASSERT_EQ(fileCalls().fdatasync(f), 0);
    const int kept = fileCalls().open(dir.file("kept").c_str(), OpenWrite | OpenCreate | OpenExclusive, 0644);
    pwriteAll(kept, Bytes{'k'}, 0);
    ASSERT_EQ(fileCalls().fsync(kept), 0);
    fileCalls().close(kept);
    const int folder = fileCalls().open(dir.path().c_str(), OpenRead | OpenFolder, 0);
    ASSERT_EQ(fileCalls().fsync(folder), 0);
    fileCalls().close(folder);

    pwriteAll(f, Bytes(1200, 'c'), 700);
    pwriteAll(f, Bytes(300, 'd'), 2000);
    const int made = fileCalls().open(dir.file("new").c_str(), OpenWrite | OpenCreate | OpenExclusive, 0644);
    pwriteAll(made, Bytes{'n'}, 0);
    ASSERT_EQ(fileCalls().fsync(made), 0);
    fileCalls().close(made);
    ASSERT_EQ(fileCalls().rename(dir.file("old").c_str(), dir.file("renamed").c_str()), 0);
    ASSERT_EQ(fileCalls().unlink(dir.file("gone").c_str()), 0);
    fileCalls().fdatasync(f);
}

TEST(FaultCalls, EachTearKeepsItsPartOfTheUnsyncedWritesAndALossUndoesUnsyncedNames) {
    const struct {
        Tear tear;
        std::vector<std::pair<size_t, size_t>> cKept; // [from, to) of the 'c' write that survives
        std::vector<std::pair<size_t, size_t>> dKept;
    } cases[] = {
        {Tear::AllGone, {}, {}},
        {Tear::AllKept, {{700, 1900}}, {{2000, 2300}}},
        {Tear::FirstSector, {{700, 1024}}, {{2000, 2048}}},
        {Tear::LastSector, {{1536, 1900}}, {{2048, 2300}}},
        {Tear::EveryOtherSector, {{700, 1024}, {1536, 1900}}, {{2000, 2048}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::tearName(c.tear));
        TempDir dir;
        test::writeFile(dir.file("f"), Bytes(2048, 'a'));
        test::writeText(dir.file("old"), "old");
        test::writeText(dir.file("gone"), "gone");
        FaultCalls calls(dir.path());
        calls.loseAt(CallMatch{{CallKind::Fdatasync}}, 1);
        {
            const ScopedFileCalls installed(calls);
            int f = -1;
            EXPECT_THROW(runScenario(dir, f), test::PowerLoss);
            fileCalls().close(f);
            EXPECT_TRUE(calls.lost());
            EXPECT_LT(fileCalls().unlink(dir.file("f").c_str()), 0) << "a call after the loss was made";
        }
        calls.layDiskState(c.tear);

        Bytes expected(2048, 'a');
        std::fill(expected.begin() + 100, expected.begin() + 1100, 'b');
        for (const auto& [from, to] : c.cKept)
            std::fill(expected.begin() + from, expected.begin() + to, 'c');
        for (const auto& [from, to] : c.dKept) {
            expected.resize(std::max(expected.size(), to));
            std::fill(expected.begin() + from, expected.begin() + to, 'd');
        }
        EXPECT_EQ(test::readFile(dir.file("f")), expected);
        EXPECT_EQ(test::readText(dir.file("kept")), "k");
        EXPECT_EQ(test::readText(dir.file("old")), "old");
        EXPECT_EQ(test::readText(dir.file("gone")), "gone");
        EXPECT_FALSE(test::fileExists(dir.file("new")));
        EXPECT_FALSE(test::fileExists(dir.file("renamed")));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
    }
}

// A sweep fails each place that reads at its first, middle and last call, so the record must tell the
// places apart: a loop's reads share one site, and the same read made from elsewhere has another.
[[gnu::noinline]] void readFrom(int fd, uint64_t at) {
    uint8_t byte = 0;
    ASSERT_EQ(fileCalls().pread(fd, &byte, 1, at), 1);
}

// Loops as long as the file is, so the compiler cannot unroll them into calls from several places.
[[gnu::noinline]] void readElsewhere(int fd, uint64_t count) {
    for (uint64_t at = 0; at < count; ++at)
        readFrom(fd, at);
}

TEST(FaultCalls, ReadsFromOnePlaceShareASiteAndReadsFromTwoDoNot) {
    TempDir dir;
    test::writeText(dir.file("f"), "abc");
    FaultCalls calls(dir.path());
    {
        const ScopedFileCalls installed(calls);
        const int fd = fileCalls().open(dir.file("f").c_str(), OpenRead, 0);
        ASSERT_GE(fd, 0);
        const auto length = static_cast<uint64_t>(std::filesystem::file_size(dir.file("f")));
        for (uint64_t at = 0; at < length; ++at)
            readFrom(fd, at);
        readElsewhere(fd, length - 1);
        fileCalls().close(fd);
    }
    std::vector<uint64_t> sites;
    for (const test::FileCall& c : calls.record())
        if (c.kind == CallKind::Pread)
            sites.push_back(c.site);
    ASSERT_EQ(sites.size(), 5u);
    EXPECT_EQ(sites[0], sites[1]);
    EXPECT_EQ(sites[0], sites[2]);
    EXPECT_EQ(sites[3], sites[4]);
    EXPECT_NE(sites[0], sites[3]);
}

} // namespace
} // namespace x35
