// The rows of a journal's history, column by column: what the window's list shows is what the command
// line's history prints.

#include "change/journal.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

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
    const JournalChange change{7,    0,       "import --all",      c.pictures,
                               true, 1234,    c.state,             "import --all pics",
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

// Where each cell of row starts on line: in order, apart by blanks alone, nothing before or after.
std::vector<size_t> cellStarts(const std::string& line, const std::vector<std::string>& row) {
    std::vector<size_t> starts;
    size_t at = 0;
    for (const std::string& cell : row) {
        if (cell.empty()) {
            starts.push_back(std::string::npos);
            continue;
        }
        const size_t found = line.find(cell, at);
        if (found == std::string::npos || line.find_first_not_of(' ', at) != found ||
            (at > 0 && found < at + 2))
            return {};
        starts.push_back(found);
        at = found + cell.size();
    }
    return at == line.size() ? starts : std::vector<size_t>{};
}

// The command line lays the same rows out in columns as wide as their widest cell: a long cell (the
// arguments of an import of a long file name) widens its column instead of pushing the next one along.
TEST(HistoryRow, RowsAreTheCommandLinesHistoryLineForLineInAlignedColumns) {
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
    const std::string picture = dir.file("a picture with a long name, ring\x07.bmp");
    ASSERT_EQ(test::runCli({"export", path, "6", picture}).exitCode, 0);
    const test::CliRun import = test::runCli({"import", path, "6", picture, "--invert"});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    const test::CliRun cli = test::runCli({"history", path});
    ASSERT_EQ(cli.exitCode, 0) << cli.err;

    FullFlash flash(path, FlashAccess::ReadOnly);
    std::vector<std::vector<std::string>> rows = {
        {"#", "time", "command", "arguments", "pictures", "bytes", "state"}};
    const std::vector<JournalChange> changes = Journal(flash).history();
    ASSERT_EQ(changes.size(), 3u); // the undone crc --fix is dropped by the import after it
    for (const JournalChange& c : changes) {
        const HistoryRow r = historyRow(c);
        rows.push_back({r.number, r.time, r.command, r.arguments, r.pictures, r.bytes, r.state});
    }
    EXPECT_EQ(rows[1][3],
              "6 '" + dir.file("a picture with a long name, ring") + "\\x07.bmp' --invert");
    EXPECT_EQ(rows[2][3], "-");

    std::vector<std::string> lines;
    std::istringstream out(cli.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), rows.size()) << cli.out;
    const std::vector<bool> right = {true, false, false, false, false, true, false};
    std::vector<size_t> firstStarts;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<size_t> starts = cellStarts(lines[i], rows[i]);
        ASSERT_EQ(starts.size(), rows[i].size()) << "line " << i << ": " << lines[i];
        if (i == 0) {
            firstStarts = starts;
            continue;
        }
        for (size_t c = 0; c < starts.size(); ++c) {
            if (starts[c] == std::string::npos)
                continue;
            if (right[c])
                EXPECT_EQ(starts[c] + rows[i][c].size(), firstStarts[c] + rows[0][c].size())
                    << "column " << c << " of line " << i << ": " << lines[i];
            else
                EXPECT_EQ(starts[c], firstStarts[c])
                    << "column " << c << " of line " << i << ": " << lines[i];
        }
    }
}

} // namespace
} // namespace x35
