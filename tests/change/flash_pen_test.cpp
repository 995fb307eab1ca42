// The change room's pen on a dump: a write is the dump's own, whole or not at all, and never past the
// end of the file as it is now.

#include "base/error.h"
#include "change/flash_pen.h"
#include "flash/full_flash.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;

TEST(FlashPen, AWritePastTheEndIsRefusedWhole) {
    TempDir dir;
    std::vector<uint8_t> bytes(kMinimumFlashSize, 0);
    bytes[kVersionOffset] = 0x24;
    bytes[kModelOffset] = 0x43;
    const std::string path = dir.file("small.bin");
    test::writeFile(path, bytes);
    const uint64_t before = test::fileHash(path);
    FullFlash flash(path);
    const std::vector<uint8_t> two{0xAA, 0xBB};
    // The first byte would fit, the second not: nothing at all is written.
    EXPECT_THROW(FlashPen::write(flash, kMinimumFlashSize - 1, two), Error);
    EXPECT_THROW(FlashPen::write(flash, kMinimumFlashSize + 100, two), Error);
    EXPECT_THROW(FlashPen::write(flash, UINT64_MAX - 1, two), Error);
    try {
        FlashPen::write(flash, kMinimumFlashSize, two);
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
    EXPECT_EQ(flash.size(), kMinimumFlashSize);
    EXPECT_EQ(test::fileHash(path), before);
}

TEST(FlashPen, AWriteToAFileShortenedWhileOpenIsRefusedAndNeverExtendsIt) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    FullFlash flash(path);
    ASSERT_EQ(::truncate(path.c_str(), 0x1000), 0);
    EXPECT_THROW(FlashPen::write(flash, 0x36FFFC, std::vector<uint8_t>{1, 2, 3, 4}), Error);
    EXPECT_EQ(flash.size(), 0x1000u);
}

TEST(FlashPen, AReadOnlyFlashRefusesEveryWrite) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const uint64_t before = test::fileHash(path);
    FullFlash flash(path, FlashAccess::ReadOnly);
    EXPECT_TRUE(flash.readOnly());
    const uint8_t byte = 0x55;
    try {
        FlashPen::write(flash, 0x1000, {&byte, 1});
        FAIL() << "a read-only flash took a write";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("opened for reading only"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::fileHash(path), before);
}

} // namespace
} // namespace x35
