// The rows of a journal's history, column by column, as the window's list and the command line's history
// both show them.

#include "change/journal.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace x35 {
namespace {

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
    // The bytes column counts the pictures' bytes, as every count of a change does: the CRC pair is named.
    const JournalChange change{7,
                               0,
                               "import --all",
                               c.pictures,
                               true,
                               1234,
                               c.state,
                               "import --all pics",
                               {{0xA0000, 1230, "1_wbmp"}, {kStoredCrcOffset, 4, kCrcRangeName}}};
    const HistoryRow row = historyRow(change);
    EXPECT_EQ(row.number, "7");
    EXPECT_EQ(row.time, changeTime(change));
    EXPECT_EQ(row.command, "import --all");
    EXPECT_EQ(row.arguments, "import --all pics");
    EXPECT_EQ(row.pictures, c.picturesColumn);
    EXPECT_EQ(row.bytes, "1230");
    EXPECT_EQ(row.state, c.stateColumn);
}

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

// A journal of an older format kept no arguments; texts from the journal's bytes stay one cell.
TEST(HistoryRow, ArgumentsShowAsKeptAndEscaped) {
    JournalChange change{3, 0, "im\x1B[2Jport", {"a\nb"}, false, 8, RecordState::Committed, "", {}};
    EXPECT_EQ(historyRow(change).arguments, "-");
    EXPECT_EQ(historyRow(change).command, "im\\x1B[2Jport");
    EXPECT_EQ(historyRow(change).pictures, "a\\x0Ab");
    change.arguments = "import 5 'bell\x07.png'";
    EXPECT_EQ(historyRow(change).arguments, "import 5 'bell\\x07.png'");
}

} // namespace
} // namespace x35
