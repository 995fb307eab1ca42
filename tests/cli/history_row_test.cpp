// What the window's list of a journal's history shows is what the command line's history prints, in
// aligned columns. (The rows' columns themselves: tests/change/history_row_test.cpp.)

#include "change/journal.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace x35 {
namespace {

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
