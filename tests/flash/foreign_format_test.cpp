#include "flash/foreign_format.h"
#include "flash/full_flash.h"
#include "tests/support/demo_dumps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace x35 {
namespace {

struct Case {
    const char* name;
    std::vector<uint8_t> head;
    // Given apart from head, so a case can claim a 4 MiB file while spelling out a few bytes. The
    // BMP cases depend on it, since the size declared in the header is held against it.
    uint64_t fileSize;
    const char* expected; // nullptr: not a foreign format
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Taking int lets a case mix characters and numbers such as 0x89 in one list; the cast then keeps
// the low 8 bits.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (const int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// A BMP file header of the given declared size and info header size.
std::vector<uint8_t> bmpHead(uint32_t declaredSize, uint32_t infoSize) {
    // Both sizes go in low byte first: 25014 is 0x61B6 and becomes B6 61 00 00.
    std::vector<uint8_t> h{'B', 'M'};
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<uint8_t>(declaredSize >> (8 * i)));
    // Four reserved bytes, then the offset of the pixels: 54 is the 14 bytes of file header plus a
    // 40-byte info header. The info header size follows at offset 14, so the head is 18 bytes
    // long.
    h.insert(h.end(), {0, 0, 0, 0, 54, 0, 0, 0});
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<uint8_t>(infoSize >> (8 * i)));
    return h;
}

class ForeignFormat : public testing::TestWithParam<Case> {};

TEST_P(ForeignFormat, NamedOnlyWhenTheWholeMarkAgrees) {
    const Case& c = GetParam();
    const auto found = foreignFormatOf(c.head, c.fileSize);
    // The message dereferences found, which is sound because it is evaluated only when the
    // expectation fails, and then there is a value. In the other branch value_or turns a missing
    // result into a plain mismatch.
    if (c.expected == nullptr)
        EXPECT_FALSE(found.has_value()) << *found;
    else
        EXPECT_EQ(found.value_or("nothing"), c.expected);
}

// The near misses change one thing at a time: gzip with method 7 instead of 8, or with the
// reserved flag bit 0x20 set; FF D8 FF followed by a byte that starts no JPEG segment; a BMP whose
// declared 25014 bytes are not the file's 4194304. Erased and zeroed flash stand for what a dump
// may well begin with.
INSTANTIATE_TEST_SUITE_P(
    Heads, ForeignFormat,
    testing::Values(Case{"png", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}), 4096,
                         "a PNG image"},
                    Case{"png_mark_cut_short", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A}), 4096, nullptr},
                    Case{"gif89a", bytes({'G', 'I', 'F', '8', '9', 'a'}), 100, "a GIF image"},
                    Case{"zip", bytes({'P', 'K', 3, 4, 20, 0}), 100, "a ZIP archive"},
                    Case{"empty_zip", bytes({'P', 'K', 5, 6, 0, 0}), 22, "a ZIP archive"},
                    Case{"seven_zip", bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}), 100, "a 7z archive"},
                    Case{"elf", bytes({0x7F, 'E', 'L', 'F', 2, 1, 1}), 100, "an ELF program"},
                    Case{"pdf", bytes({'%', 'P', 'D', 'F', '-', '1', '.', '7'}), 100, "a PDF document"},
                    Case{"bmp", bmpHead(25014, 40), 25014, "a BMP image"},
                    Case{"bmp_v5", bmpHead(1000, 124), 1000, "a BMP image"},
                    Case{"bm_whose_size_is_not_the_file", bmpHead(25014, 40), 4194304, nullptr},
                    Case{"bm_with_an_unknown_header_size", bmpHead(4194304, 41), 4194304, nullptr},
                    Case{"gzip", bytes({0x1F, 0x8B, 0x08, 0x00, 0, 0}), 100, "a gzip archive"},
                    Case{"gzip_mark_with_another_method", bytes({0x1F, 0x8B, 0x07, 0x00}), 100, nullptr},
                    Case{"gzip_mark_with_reserved_flags", bytes({0x1F, 0x8B, 0x08, 0x20}), 100, nullptr},
                    Case{"jpeg_jfif", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'}), 100, "a JPEG image"},
                    Case{"jpeg_exif", bytes({0xFF, 0xD8, 0xFF, 0xE1}), 100, "a JPEG image"},
                    Case{"jpeg_quantisation_first", bytes({0xFF, 0xD8, 0xFF, 0xDB}), 100, "a JPEG image"},
                    Case{"jpeg_mark_then_code", bytes({0xFF, 0xD8, 0xFF, 0x12}), 100, nullptr},
                    Case{"erased_flash", std::vector<uint8_t>(32, 0xFF), 4194304, nullptr},
                    Case{"zeroed_flash", std::vector<uint8_t>(32, 0x00), 4194304, nullptr},
                    Case{"too_short_to_tell", bytes({'P', 'K'}), 2, nullptr}),
    test::caseName<Case>);

TEST(ForeignFormat, TheDemoFlashesAreDumps) {
    test::TempDir dir;
    for (const PhoneModel model : {PhoneModel::C3I, PhoneModel::S35}) {
        const std::string path = test::makeDemoFlash(dir, "f.bin", model);
        const auto head = test::readFile(path);
        // Only the head is passed, together with the size of the whole file. The span is taken
        // without a length check, so the dump must hold at least kForeignFormatHeadSize bytes.
        EXPECT_FALSE(foreignFormatOf({head.data(), kForeignFormatHeadSize}, head.size()).has_value());
    }
}

TEST(ForeignFormat, OpeningOneIsRefusedByName) {
    test::TempDir dir;
    // A PNG long enough to pass for a dump by size alone: only its signature gives it away.
    std::vector<uint8_t> png(kMinimumFlashSize + 100, 0x5A);
    const std::vector<uint8_t> mark{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(mark.begin(), mark.end(), png.begin());
    const std::string path = dir.file("photo.png");
    test::writeFile(path, png);
    try {
        FullFlash flash(path);
        FAIL() << "a PNG opened as a full flash";
    } catch (const std::exception& e) {
        // The whole text is compared, so the message has to begin with the path exactly as it was
        // given to the constructor.
        EXPECT_EQ(std::string(e.what()), path + " is a PNG image, not a full flash");
    }
    EXPECT_EQ(test::readFile(path), png);
}

} // namespace
} // namespace x35
