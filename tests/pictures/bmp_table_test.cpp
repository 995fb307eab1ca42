#include "tests/pictures/bmp_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace x35 {
namespace {

// Every BMP of the public suite and of the project reads to the pixels, or is refused, as the table made
// with an earlier reader says: a new reader changes nothing a user's file turns into.
TEST(BmpTable, EveryFileReadsAsTheTableSays) {
    const std::vector<test::BmpRead> expected = test::parseBmpReads(test::readText(X35_BMP_TABLE));
    ASSERT_FALSE(expected.empty());
    const bool haveSuite = std::filesystem::is_directory(X35_BMPSUITE_DIR);
    test::TempDir scratch;
    std::map<std::string, std::string> now;
    for (const test::BmpRead& r : test::readBmps(X35_BMPSUITE_DIR, scratch.path()))
        now[r.source + "," + r.name] = r.result;
    size_t compared = 0;
    for (const test::BmpRead& r : expected) {
        if (r.source == "suite" && !haveSuite)
            continue;
        const auto it = now.find(r.source + "," + r.name);
        if (it == now.end()) {
            ADD_FAILURE() << r.name << " is in the table but not found";
            continue;
        }
        EXPECT_EQ(it->second, r.result) << r.source << " " << r.name;
        now.erase(it);
        ++compared;
    }
    for (const auto& [name, result] : now)
        ADD_FAILURE() << name << " reads to " << result << " but is not in the table";
    EXPECT_GT(compared, 0u);
    if (!haveSuite)
        GTEST_SKIP() << "no BMP suite at " << X35_BMPSUITE_DIR << ": only the project's " << compared
                     << " files were compared";
}

} // namespace
} // namespace x35
