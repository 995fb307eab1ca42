// Real faults around an open full flash: a second process that wants the same dump, a dump that
// another program shortens while it is open, and a checksum write-back that the file-size limit stops.

#include "base/error.h"
#include "flash/crc_pass.h"
#include "change/write_plan.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

const Bytes kStalePair{0x11, 0x22, 0x33, 0x44};

using test::contains;

// A demo flash whose stored pair is stale, so that a CRC pass wants to write.
std::string staleFlash(const TempDir& dir) {
    const std::string path = test::makeDemoFlash(dir);
    test::patchFile(path, kStoredCrcOffset, kStalePair);
    return path;
}

TEST(SecondProcess, IsRefusedWhileTheDumpIsOpenAndTheHolderKeepsWorking) {
    TempDir dir;
    const std::string path = staleFlash(dir);
    FullFlash flash(path);
    const uint64_t before = test::fileHash(path);

    // The other process reads beside the holder; its writing command is turned away before it touches a
    // byte.
    EXPECT_EQ(test::runCli({"info", path}).exitCode, 0);
    const test::CliRun run = test::runCli({"crc", "--fix", path});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(contains(run.err, "locked by another program")) << run.err;
    EXPECT_TRUE(contains(run.err, path)) << run.err;
    EXPECT_EQ(test::fileHash(path), before);

    EXPECT_EQ(ReadPictureTable(flash).size(), 513u);
    const CrcResult pass = test::crcPassBelowTheSession(flash);
    EXPECT_TRUE(pass.wrote);
    EXPECT_TRUE(pass.matches);
}

TEST(SecondProcess, ThisOneIsRefusedWhileAnotherProcessHoldsTheDump) {
    TempDir dir;
    const std::string path = staleFlash(dir);
    test::ChildProcess holder([&](const test::Channel& channel) {
        FullFlash flash(path);
        channel.send("open");
        if (channel.receive() != "go on")
            return 2;
        const CrcResult pass = test::crcPassBelowTheSession(flash);
        return pass.wrote && pass.matches ? 0 : 1;
    });
    ASSERT_EQ(holder.channel().receive(), "open");

    try {
        FullFlash second(path);
        ADD_FAILURE() << "a second open succeeded";
    } catch (const Error& e) {
        EXPECT_TRUE(contains(e.what(), "locked by another program")) << e.what();
        EXPECT_TRUE(contains(e.what(), path)) << e.what();
    }
    holder.channel().send("go on");
    EXPECT_EQ(holder.wait(), 0);
    // Once the holder is gone the dump opens, carrying what the holder wrote.
    FullFlash after(path);
    EXPECT_TRUE(CheckCrc(after).matches);
}

// The demo's blocks reach the end of the file; this table leaves the stored pair out, so that a pass
// gets as far as writing it even when the file has lost its end.
Bytes blocksBeforeTheStoredPair() {
    return {0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x07, 0x00,  // [0, 0x7C000)
            0xFC, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00,  // [0x7FFFC, 0x80000)
            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; // terminator
}

enum class PassEnds { Damaged, WriteRefused, Gated, Wrote };

struct Truncation {
    const char* name;
    uint64_t length;
    bool shortTable;
    bool pictureTableReadable;
    PassEnds pass;
};

class ShortenedWhileOpen : public testing::TestWithParam<Truncation> {};

TEST_P(ShortenedWhileOpen, ReportsErrorsOrReadsZerosAndNeverWritesPastTheNewEnd) {
    const Truncation& c = GetParam();
    TempDir dir;
    const std::string path = staleFlash(dir);
    if (c.shortTable)
        test::patchFile(path, kCrcTableOffset, blocksBeforeTheStoredPair());
    const Bytes original = test::readFile(path);
    FullFlash flash(path);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.length)), 0);

    try {
        const PictureTable table = ReadPictureTable(flash);
        EXPECT_TRUE(c.pictureTableReadable);
        for (const PictureEntry& e : table.entries()) {
            const Bytes bytes = ReadPackedBytes(flash, e);
            ASSERT_EQ(bytes.size(), e.PackedSize());
            for (uint64_t i = 0; i < bytes.size(); ++i) {
                if (e.FileOffset() + i >= c.length) {
                    ASSERT_EQ(bytes[i], 0) << "offset " << e.FileOffset() + i;
                }
            }
        }
    } catch (const Error& e) {
        EXPECT_FALSE(c.pictureTableReadable) << e.what();
        EXPECT_TRUE(contains(e.what(), "too short")) << e.what();
    }

    PassEnds ended = PassEnds::Gated;
    try {
        const CrcResult pass = test::crcPassBelowTheSession(flash);
        ended = pass.wrote ? PassEnds::Wrote : PassEnds::Gated;
    } catch (const Error& e) {
        ended = contains(e.what(), "damaged") ? PassEnds::Damaged : PassEnds::WriteRefused;
        EXPECT_TRUE(contains(e.what(), path)) << e.what();
    }
    EXPECT_EQ(ended, c.pass);

    EXPECT_EQ(flash.size(), c.length);
    const Bytes now = test::readFile(path);
    ASSERT_EQ(now.size(), c.length);
    std::vector<uint64_t> expected;
    if (c.pass == PassEnds::Wrote)
        expected = {kStoredCrcOffset, kStoredCrcOffset + 1, kStoredCrcOffset + 2, kStoredCrcOffset + 3};
    const std::vector<uint64_t> changed = test::differingOffsets(original, now);
    // A corrected pair may share a byte with the stale one; nothing outside the pair may differ.
    for (const uint64_t at : changed)
        EXPECT_TRUE(std::find(expected.begin(), expected.end(), at) != expected.end()) << "changed at " << at;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortenedWhileOpen,
    testing::Values(
        // The demo's own table: every block that reaches past the new end makes the table damaged.
        Truncation{"lastWordGone", 0x3FFFFE, false, true, PassEnds::Damaged},
        Truncation{"insidePictureTable", 0x355004, false, false, PassEnds::Damaged},
        Truncation{"justTheModelByte", 0x7FF71, false, false, PassEnds::Damaged},
        Truncation{"betweenVersionAndModel", 0x7FF60, false, false, PassEnds::Damaged},
        // The version byte is read afresh by every pass: an empty file has none.
        Truncation{"empty", 0, false, false, PassEnds::Gated},
        // A table that stays whole: the pass computes and then must not write a pair that the file
        // no longer holds whole.
        Truncation{"halfTheStoredPair", 0x36FFFE, true, true, PassEnds::WriteRefused},
        Truncation{"rightBeforeTheStoredPair", 0x36FFFC, true, true, PassEnds::WriteRefused},
        Truncation{"rightAfterTheStoredPair", 0x370000, true, true, PassEnds::Wrote}),
    [](const testing::TestParamInfo<Truncation>& p) { return std::string(p.param.name); });

struct LimitCase {
    const char* name;
    uint64_t limit;
    bool passWrites;
};

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

// RLIMIT_FSIZE stops even in-place writes at or beyond the limit, and cuts a write that crosses it short:
// the pass must write its four bytes whole or not at all.
TEST_P(FileSizeLimit, CrcWriteBackIsWholeOrNothing) {
    const LimitCase& c = GetParam();
    TempDir dir;
    const std::string path = staleFlash(dir);
    const Bytes original = test::readFile(path);

    const test::ChildResult child = test::runInChild([&](const test::Channel& channel) {
        test::limitFileSize(c.limit);
        FullFlash flash(path);
        try {
            const CrcResult pass = test::crcPassBelowTheSession(flash);
            channel.send(pass.wrote && pass.matches ? "wrote" : "did not write");
            return 0;
        } catch (const Error& e) {
            channel.send(std::string("error: ") + e.what());
            return 1;
        }
    });
    const Bytes now = test::readFile(path);
    if (c.passWrites) {
        EXPECT_EQ(child.status, 0) << child.lines;
        EXPECT_EQ(child.lines, "wrote\n");
        for (const uint64_t at : test::differingOffsets(original, now))
            EXPECT_TRUE(at >= kStoredCrcOffset && at < kStoredCrcOffset + 4) << "changed at " << at;
    } else {
        EXPECT_EQ(child.status, 1) << child.lines;
        EXPECT_TRUE(contains(child.lines, path)) << child.lines;
        EXPECT_TRUE(contains(child.lines, "file size limit")) << child.lines;
        EXPECT_EQ(test::differingOffsets(original, now), std::vector<uint64_t>{});
    }
    EXPECT_EQ(now.size(), original.size());

    // The command line tells the same story: no success reported after a failed write.
    test::patchFile(path, kStoredCrcOffset, kStalePair);
    const uint64_t before = test::fileHash(path);
    const test::CliRun run = test::runCli({"crc", "--fix", path}, c.limit);
    if (c.passWrites) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(contains(run.out, "Changed: wrote")) << run.out;
    } else {
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(contains(run.out, "Changed")) << run.out;
        EXPECT_TRUE(contains(run.err, "file size limit")) << run.err;
        EXPECT_EQ(test::fileHash(path), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    testing::Values(LimitCase{"farBelow", 0x1000, false}, LimitCase{"atThePair", 0x36FFFC, false},
                    LimitCase{"oneByteIn", 0x36FFFD, false}, LimitCase{"halfThePair", 0x36FFFE, false},
                    LimitCase{"threeBytesIn", 0x36FFFF, false}, LimitCase{"justEnough", 0x370000, true},
                    LimitCase{"theWholeFile", kDemoFlashSize, true}),
    [](const testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace x35
