// The CRC pass of crc --fix below the writing session: the pair computed over the block table is
// written once where it differs, and a damaged table is refused before anything is written.

#include "base/error.h"
#include "change/flash_pen.h"
#include "flash/crc_pass.h"
#include "change/write_plan.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSmallFlashSize = 0x370000; // just holds the stored pair

void put16(Bytes& b, uint64_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A zeroed flash with a version byte, a block table and the excluded pair a = 0x0102, b = 0x0304.
Bytes smallFlash(const Bytes& table, uint8_t version = 0x24) {
    Bytes b(kSmallFlashSize, 0);
    b[kVersionOffset] = version;
    std::copy(table.begin(), table.end(), b.begin() + kCrcTableOffset);
    put16(b, 0x7FFFC, 0x0102);
    put16(b, 0x7FFFE, 0x0304);
    return b;
}

const Bytes kTerminator(8, 0xFF);

Bytes workedExampleTable() {
    Bytes t = {0xFC, 0x3F, 0x00, 0x00, 0x04, 0x40, 0x00, 0x00, 0xFC, 0xFF, 0x36, 0x00,
               0x00, 0x00, 0x37, 0x00, 0xFC, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00};
    t.insert(t.end(), kTerminator.begin(), kTerminator.end());
    return t;
}

Bytes entry(uint32_t start, uint32_t end) {
    Bytes e(8);
    put16(e, 0, static_cast<uint16_t>(start));
    put16(e, 2, static_cast<uint16_t>(start >> 16));
    put16(e, 4, static_cast<uint16_t>(end));
    put16(e, 6, static_cast<uint16_t>(end >> 16));
    return e;
}

Bytes tableOf(std::initializer_list<Bytes> entries) {
    Bytes t;
    for (const Bytes& e : entries)
        t.insert(t.end(), e.begin(), e.end());
    return t;
}

std::string writeFlash(const TempDir& dir, const Bytes& bytes) {
    const std::string path = dir.file("crc.bin");
    test::writeFile(path, bytes);
    return path;
}

uint16_t rotl2(uint16_t x) {
    return static_cast<uint16_t>((x << 2) | (x >> 14));
}
uint16_t rotr3(uint16_t s) {
    return static_cast<uint16_t>((s >> 3) | (s << 13));
}

TEST(CrcPass, WorkedExample) {
    TempDir dir;
    Bytes b = smallFlash(workedExampleTable());
    // Block 1 crosses from page 0 into page 1.
    put16(b, 0x3FFC, 0x1234);
    put16(b, 0x3FFE, 0xABCD);
    put16(b, 0x4000, 0xF00F);
    put16(b, 0x4002, 0x0101);
    const std::string path = writeFlash(dir, b);
    FullFlash flash(path);

    const CrcResult before = CheckCrc(flash);
    EXPECT_EQ(before.computed, (FlashCrc{0x23DD, 0xB5E1}));
    EXPECT_EQ(before.stored, (FlashCrc{0, 0}));

    const CrcResult pass = test::crcPassBelowTheSession(flash);
    EXPECT_TRUE(pass.wrote);
    EXPECT_TRUE(pass.matches);
    EXPECT_TRUE(pass.problem.empty());
    EXPECT_EQ(pass.stored, (FlashCrc{0x23DD, 0xB5E1}));
    const Bytes after = test::readFile(path);
    EXPECT_EQ(Bytes(after.begin() + 0x36FFFC, after.begin() + 0x370000), (Bytes{0xDD, 0x23, 0xE1, 0xB5}));
    // Nothing but the four bytes changed.
    b[0x36FFFC] = 0xDD, b[0x36FFFD] = 0x23, b[0x36FFFE] = 0xE1, b[0x36FFFF] = 0xB5;
    EXPECT_EQ(after, b);

    const CrcResult again = test::crcPassBelowTheSession(flash);
    EXPECT_FALSE(again.wrote);
    EXPECT_TRUE(again.matches);
}

TEST(CrcPass, VersionGate) {
    TempDir dir;
    for (const uint8_t version : {uint8_t{0x00}, uint8_t{0x16}, uint8_t{0x1F}}) {
        const std::string path = writeFlash(dir, smallFlash(workedExampleTable(), version));
        const uint64_t before = test::fileHash(path);
        FullFlash flash(path);
        const CrcResult outcome = test::crcPassBelowTheSession(flash);
        EXPECT_TRUE(outcome.gated) << int(version);
        EXPECT_FALSE(outcome.wrote);
        EXPECT_EQ(test::fileHash(path), before);
    }
    const std::string path = writeFlash(dir, smallFlash(workedExampleTable(), 0x20));
    FullFlash flash(path);
    EXPECT_FALSE(test::crcPassBelowTheSession(flash).gated);
}

TEST(CrcPass, ATableThatMissesTheStoredPairIsWrittenOnceAndReported) {
    TempDir dir;
    Bytes b = smallFlash(kTerminator); // the terminator comes first: no blocks at all
    put16(b, kStoredCrcOffset, 0x0000);
    put16(b, kStoredCrcOffset + 2, 0x00AB);
    const std::string path = writeFlash(dir, b);
    FullFlash flash(path);

    const CrcResult check = CheckCrc(flash);
    EXPECT_EQ(check.stored, (FlashCrc{0x0000, 0x00AB}));
    const uint16_t a = 0x0102, bb = 0x0304, c = 0x0000, d = 0x00AB;
    const FlashCrc expected{rotl2(static_cast<uint16_t>(a ^ bb ^ c ^ d)),
                            rotr3(static_cast<uint16_t>(0 - a - bb - c - d - 4))};
    EXPECT_EQ(check.computed, expected);

    const CrcResult pass = test::crcPassBelowTheSession(flash);
    EXPECT_TRUE(pass.wrote);
    EXPECT_FALSE(pass.matches);
    EXPECT_NE(pass.problem.find("does not cover"), std::string::npos);
    // Exactly one write-back: the pair first computed, not a second correction.
    EXPECT_EQ(ReadStoredCrc(flash), expected);
}

TEST(CrcPass, BlocksAreSummedAcrossPagesAndLoseTheirCarries) {
    TempDir dir;
    // One block over three whole pages plus a partial one, one empty block, one ending on a page boundary.
    Bytes b = smallFlash(tableOf({entry(0x8000, 0x14006), entry(0x20000, 0x20000), entry(0x30000, 0x34000),
                                  entry(0x36FFFC, 0x370000), entry(0x7FFFC, 0x80000), kTerminator}));
    uint16_t x = 0, s = 0;
    const auto add = [&](uint64_t at, uint16_t w) {
        put16(b, at, w);
        x ^= w;
        s = static_cast<uint16_t>(s + w);
    };
    for (uint64_t at = 0x8000; at < 0x14006; at += 2)
        add(at, static_cast<uint16_t>(0xF000 + at)); // far past 16 bits in sum
    for (uint64_t at = 0x30000; at < 0x34000; at += 0x1000)
        add(at, 0x5A5A);
    put16(b, 0x14006, 0xDEAD); // just past the first block: not counted
    put16(b, 0x34000, 0xBEEF); // first word of the end page of the third block: not counted
    const std::string path = writeFlash(dir, b);
    FullFlash flash(path);
    // The stored pair and the excluded pair are covered once, so they count as 0xFFFF each: XOR 0, sum -2.
    const FlashCrc expected{rotl2(x), rotr3(static_cast<uint16_t>(s - 4))};
    const CrcResult pass = test::crcPassBelowTheSession(flash);
    EXPECT_EQ(pass.computed, expected);
    EXPECT_TRUE(pass.wrote);
    EXPECT_TRUE(pass.matches);
}

TEST(CrcPass, DamagedTablesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        Bytes table;
        const char* expected;
    };
    Bytes noTerminator;
    // A full table also covers the version byte, so its entries are made to keep it at 0x24.
    for (size_t k = 0; k < kCrcTableMaxEntries; ++k) {
        const Bytes e = entry(0x24, 0x26);
        noTerminator.insert(noTerminator.end(), e.begin(), e.end());
    }
    const Case cases[] = {
        {"odd start", tableOf({entry(0x101, 0x200), kTerminator}), "entry 0"},
        {"odd end", tableOf({entry(0, 4), entry(0x100, 0x201), kTerminator}), "entry 1"},
        {"end before start", tableOf({entry(0x400, 0x200), kTerminator}), "before its start"},
        {"past the end", tableOf({entry(0, kSmallFlashSize + 2), kTerminator}), "past the end of the file"},
        {"no terminator", noTerminator, "no terminator"},
        // Words of 0xFFFF do not make a terminator unless all four are.
        {"partial 0xFF", tableOf({Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, kTerminator}),
         "odd address"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Bytes b(kSmallFlashSize, 0);
        b[kVersionOffset] = 0x24;
        std::copy(c.table.begin(), c.table.end(), b.begin() + kCrcTableOffset);
        const std::string path = writeFlash(dir, b);
        const uint64_t before = test::fileHash(path);
        FullFlash flash(path);
        try {
            test::crcPassBelowTheSession(flash);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("CRC block table is damaged: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
        }
        EXPECT_EQ(test::fileHash(path), before) << c.name;
    }
}

TEST(CrcPass, DemoFlashStartsCorrectAndAStalePairIsCorrected) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    FullFlash flash(path);
    const CrcResult good = CheckCrc(flash);
    ASSERT_TRUE(good.matches);
    FlashPen::write(flash, kStoredCrcOffset, Bytes{0, 0, 0, 0});
    EXPECT_FALSE(CheckCrc(flash).matches);
    const CrcResult fixed = test::crcPassBelowTheSession(flash);
    EXPECT_TRUE(fixed.wrote);
    EXPECT_TRUE(fixed.matches);
    EXPECT_EQ(ReadStoredCrc(flash), good.computed);
}

TEST(CrcPass, AutoCrcRule) {
    TempDir dir;
    for (const auto& [version, autoCrc, runs] :
         {std::tuple{0x24, true, true}, std::tuple{0x24, false, false}, std::tuple{0x14, true, true},
          std::tuple{0x13, true, false}}) {
        FullFlash flash(test::makeDemoFlash(dir, "auto.bin", PhoneModel::C3I, static_cast<uint8_t>(version)));
        const CrcStep step = checkPlan(flash, WritePlan{}, autoCrc ? CrcRule::Auto : CrcRule::Off).crc;
        EXPECT_EQ(step.result.has_value(), runs) << version << " " << autoCrc;
    }
}

} // namespace
} // namespace x35
