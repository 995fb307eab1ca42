// The rows of a journal's history, column by column: what the window's list shows is what the command
// line's history prints.

#include "change/journal.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace x35 {
namespace {

// One recorded change, reduced to the two fields whose columns follow rules of their own, pictures
// and state. The test fills in the rest with fixed values.
struct RowCase {
    const char* name;
    std::vector<std::string> pictures;
    RecordState state;
    const char* picturesColumn;
    const char* stateColumn;
};

class HistoryRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(HistoryRowTest, ColumnsOfOneChange) {
    const RowCase& c = GetParam();
    const JournalChange change{7, 0, "import --all", c.pictures, true, 1234, c.state};
    const HistoryRow row = historyRow(change);
    EXPECT_EQ(row.number, "7");
    EXPECT_EQ(row.time, changeTime(change));
    EXPECT_EQ(row.command, "import --all");
    EXPECT_EQ(row.pictures, c.picturesColumn);
    EXPECT_EQ(row.bytes, "1234");
    EXPECT_EQ(row.state, c.stateColumn);
}

// No picture shows as "-", up to three are listed by name with commas and no blanks, and four are
// only counted. A committed change has an empty state cell, which the layout test below has to
// allow for.
INSTANTIATE_TEST_SUITE_P(
    History, HistoryRowTest,
    testing::Values(RowCase{"crc_only", {}, RecordState::Committed, "-", ""},
                    RowCase{"one", {"5_wbmp"}, RecordState::Undone, "5_wbmp", "undone"},
                    RowCase{"three_by_name",
                            {"1_wbmp", "2_wbmp", "3_wbmp"},
                            RecordState::Pending,
                            "1_wbmp,2_wbmp,3_wbmp",
                            "interrupted"},
                    RowCase{"four_counted",
                            {"1_wbmp", "2_wbmp", "3_wbmp", "4_wbmp"},
                            RecordState::RolledBack,
                            "4 pictures",
                            "interrupted, put back"},
                    RowCase{"undoing", {"1_wbmp"}, RecordState::Undoing, "1_wbmp", "undo interrupted"},
                    RowCase{"redoing", {"1_wbmp"}, RecordState::Redoing, "1_wbmp", "redo interrupted"}),
    test::caseName<RowCase>);

// The command line lays the same columns out in its fixed widths; every line of its list is a row.
TEST(HistoryRow, RowsAreTheCommandLinesHistoryLineForLine) {
    test::TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    {
        FullFlash flash(path);
        std::vector<JournalRange> one = test::pictureRanges(flash, {4}, 0x21);
        one.pop_back();
        journaledWrite(flash, "import", one);
        journaledWrite(flash, "skin-insert", test::pictureRanges(flash, {0, 1, 2, 3}, 0x42));
        journaledWrite(flash, "crc --fix", std::vector<JournalRange>{test::pictureRanges(flash, {}, 0x63)});
    }
    ASSERT_EQ(test::runCli({"undo", path}).exitCode, 0);
    const test::CliRun cli = test::runCli({"history", path});
    ASSERT_EQ(cli.exitCode, 0) << cli.err;

    FullFlash flash(path, FlashAccess::ReadOnly);
    std::string expected;
    const auto line = [&](const HistoryRow& r) {
        char text[256];
        std::snprintf(text, sizeof text, "%4s  %-16s  %-14s  %-24s  %8s  %s\n", r.number.c_str(),
                      r.time.c_str(), r.command.c_str(), r.pictures.c_str(), r.bytes.c_str(),
                      r.state.c_str());
        expected += text;
    };
    line({"#", "time", "command", "pictures", "bytes", "state"});
    const std::vector<JournalChange> changes = Journal(flash).history();
    ASSERT_EQ(changes.size(), 3u);
    for (const JournalChange& c : changes)
        line(historyRow(c));
    EXPECT_EQ(cli.out, expected);
}

} // namespace
} // namespace x35
