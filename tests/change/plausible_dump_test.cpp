// A file that is no dump of these phones is not written into: random bytes have a "picture table" too,
// and every byte an import lays there belongs to something else.

#include "change/write_session.h"
#include "flash/demo_flash.h"
#include "flash/picture_table.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace x35 {
namespace {

using test::contains;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

TEST(PlausibleDump, EveryDemoAndADumpWithAFewOddEntriesIsTakenForWriting) {
    TempDir dir;
    for (const PhoneModel model : {PhoneModel::C3I, PhoneModel::S35})
        for (int layout = 0; layout <= kMaxDemoLayout; ++layout) {
            SCOPED_TRACE(hardIdOf(model) + " layout " + std::to_string(layout));
            const std::string path = dir.file("demo.bin");
            WriteDemoFlash(path, {model, 0x24, layout}, ExistingFile::Replace);
            EXPECT_NO_THROW(WriteSession session(path));
        }
    // Every entry 255 x 255, reached through addresses that fold back into the file.
    const std::string largest = dir.file("largest.bin");
    WriteDemoFlash(largest, {.model = PhoneModel::S35, .largestPictures = true}, ExistingFile::Replace);
    EXPECT_NO_THROW(WriteSession session(largest));
    // Ten entries pointed past the end of the file: a dump with a few odd entries is still a dump.
    const std::string odd = test::makeDemoFlash(dir, "odd.bin");
    const uint32_t table = pictureTableLocation(PhoneModel::C3I).first;
    for (uint32_t k = 0; k < 10; ++k)
        test::patchFile(odd, table + 8 * k + 6, {0xFF, 0x7F});
    EXPECT_NO_THROW(WriteSession session(odd));
}

TEST(PlausibleDump, RandomBytesAndAHugeFileAreRefusedForWritingAndLeftAsTheyWere) {
    TempDir dir;
    std::mt19937 random(35);
    Bytes bytes(4u << 20);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    bytes[kModelOffset] = 'S'; // the model byte says nothing: every byte but 'C' is an S35
    bytes[kVersionOffset] = 0x24;
    const std::string noise = dir.file("rand.bin");
    test::writeFile(noise, bytes);

    const std::string huge = dir.file("huge.bin");
    std::filesystem::copy_file(test::makeDemoFlash(dir), huge);
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kLargestPlausibleDump + 1)), 0);
    const uint64_t hugeHash = test::fileHash(huge);

    const struct {
        std::string path;
        const char* says;
    } cases[] = {{noise, "entries of its picture table point past the end of the file or hold no pixels"},
                 {huge, "more than the 64 MiB any dump of these phones has"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const uint64_t before = test::fileHash(c.path);
        try {
            WriteSession session(c.path);
            ADD_FAILURE() << "taken for writing";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Unusable);
            EXPECT_TRUE(contains(e.what(), "is no full flash dump of a C35i or S35: ")) << e.what();
            EXPECT_TRUE(contains(e.what(), c.says)) << e.what();
        }
        EXPECT_EQ(test::fileHash(c.path), before);
        EXPECT_FALSE(test::fileExists(c.path + ".x35journal"));
    }
    EXPECT_EQ(test::fileHash(huge), hugeHash);
}

} // namespace
} // namespace x35
