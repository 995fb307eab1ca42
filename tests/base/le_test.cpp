// Little-endian fields of every width, written and read back, with the high bytes that a shift in the
// wrong width loses.

#include "base/le.h"

#include <gtest/gtest.h>

#include <vector>

namespace x35 {
namespace {

TEST(LittleEndian, FieldsOfEveryWidthReadBackAsWritten) {
    const struct {
        size_t width;
        uint64_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {2, 0xA55A, {0x5A, 0xA5}},
        {4, 0x80FF0102, {0x02, 0x01, 0xFF, 0x80}},
        {8, 0x8877665544332211, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {3, 0x123456, {0x56, 0x34, 0x12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<uint8_t> out = {0xEE};
        appendLe(out, c.value, c.width);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.bytes);
        EXPECT_EQ(readLe(c.bytes.data(), c.width), c.value);
    }
    uint8_t field[8] = {};
    putLe64(field, 0xFEDCBA9876543210);
    EXPECT_EQ(le64(field), 0xFEDCBA9876543210u);
    EXPECT_EQ(le32(field + 4), 0xFEDCBA98u);
    putLe16(field, 0x12345); // only the low two bytes are the field's
    EXPECT_EQ(le16(field), 0x2345u);
    EXPECT_EQ(field[2], 0x54u);
}

} // namespace
} // namespace x35
