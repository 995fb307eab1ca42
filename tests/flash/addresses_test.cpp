#include "base/hex_text.h"
#include "flash/full_flash.h"

#include <gtest/gtest.h>

namespace x35 {
namespace {

struct FoldCase {
    uint32_t phoneAddress;
    uint32_t fileOffset;
};

TEST(FoldAddress, FoldsEachMirrorOnceAndNoMore) {
    const FoldCase cases[] = {
        {0x000000, 0x000000},
        {0x3FFFFF, 0x3FFFFF},
        {0x400000, 0x000000},
        {0x7FFFFF, 0x3FFFFF},
        {0x800000, 0x000000},
        {0xBFFFFF, 0x3FFFFF},
        {0xC00000, 0x000000},
        {0xFFFFFF, 0x3FFFFF},
        // Above the last mirror only 0xC00000 comes off: the fold is no remainder.
        {0x1000000, 0x400000},
        {0x3FFFFFFF, 0x3F3FFFFF},
    };
    for (const FoldCase& c : cases) {
        // Splits the linear address into 0x4000-byte pages: 0x7FFFFF gives page 0x1FF and offset
        // 0x3FFF, which fold to 0x3FFFFF. The last case, 0x3FFFFFFF, is the largest that fits,
        // with page 0xFFFF.
        const auto page = static_cast<uint16_t>(c.phoneAddress >> 14);
        const auto offset = static_cast<uint16_t>(c.phoneAddress & 0x3FFF);
        EXPECT_EQ(FoldAddress(page, offset), c.fileOffset) << std::hex << c.phoneAddress;
    }
}

TEST(FoldAddress, FixedPlacesAndIgnoredOffsetBits) {
    EXPECT_EQ(FoldAddress(0x1F, 0x3F50), 0x7FF50u);
    EXPECT_EQ(FoldAddress(0x21F, 0x3E80), 0x7FE80u);
    // 0x3DB * 0x4000 + 0x3FFC is 0xF6FFFC, and taking off 0xC00000 leaves 0x36FFFC.
    EXPECT_EQ(FoldAddress(0x3DB, 0x3FFC), 0x36FFFCu);
    EXPECT_EQ(FoldAddress(0x400, 0), 0x400000u);
    // Only the low 14 bits of the offset count.
    EXPECT_EQ(FoldAddress(0x1F, 0xFF50), 0x7FF50u);
    EXPECT_EQ(FoldAddress(0x1F, 0x7F50), 0x7FF50u);
    EXPECT_EQ(SeekFlash(0x3DB, 0x3FFE), 0x36FFFEu);
}

TEST(FlashOffsetText, EightUpperCaseDigits) {
    EXPECT_EQ(FlashOffsetText(0x1F, 0x3F50), "0007FF50");
    EXPECT_EQ(FlashOffsetText(0, 0), "00000000");
    // The offset is cut to 0x3FFF first, so the address is 0x3FFFFFFF, less 0xC00000.
    EXPECT_EQ(FlashOffsetText(0xFFFF, 0xFFFF), "3F3FFFFF");
}

TEST(HexText, AtLeastTheDigitsAsked) {
    EXPECT_EQ(hexText(5, 2), "05");
    // The width is a minimum: short numbers are padded with zeros, longer ones are not cut.
    EXPECT_EQ(hexText(0xABC, 2), "ABC");
    EXPECT_EQ(hexText(0x23DD, 2), "23DD");
    EXPECT_EQ(hexText(0, 2), "00");
    EXPECT_EQ(hexBytes(std::vector<uint8_t>{0x00, 0x3C, 0xFF}), "003CFF");
}

TEST(OpeningTexts, OnlyAnUpperCaseCIsAC35i) {
    EXPECT_EQ(phoneModelOf(0x43), PhoneModel::C3I);
    // A lower-case 'c' (0x63) and the erased-flash value 0xFF both fall to S35; there is no result
    // for an unknown model.
    for (const uint8_t other : {uint8_t{0x53}, uint8_t{0x63}, uint8_t{0x00}, uint8_t{0xFF}})
        EXPECT_EQ(phoneModelOf(other), PhoneModel::S35) << int(other);
    EXPECT_EQ(hardIdOf(PhoneModel::C3I), "C3I");
    EXPECT_EQ(hardIdOf(PhoneModel::S35), "S35");
}

TEST(OpeningTexts, SupportStartsAt16) {
    EXPECT_FALSE(isSupportedVersion(0x15));
    EXPECT_TRUE(isSupportedVersion(0x16));
    EXPECT_TRUE(isSupportedVersion(0xFF));
}

} // namespace
} // namespace x35
