// history, undo and redo from the command line, over changes journaled through the core.

#include "flash/full_flash.h"
#include "flash/journal.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

using test::contains;

// A dump with two journaled changes: one picture, then three pictures and the CRC pair.
struct TwoChanges {
    // The order of the fields matters: the dump is made inside dir, and original is read from
    // path, both before the constructor's body changes anything. Moving original or path above
    // what it depends on would read an object not yet built.
    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    Bytes original = test::readFile(path);
    Bytes afterFirst;
    Bytes afterSecond;

    TwoChanges() {
        // The dump stays open for the length of the constructor and is closed at its end, so its
        // lock is gone by the time a test gives its first command.
        FullFlash flash(path);
        // Picture indexes here count from 0 while the names count from 1, so {4} is the picture
        // history shows as 5_wbmp. The CRC pair comes last in the ranges, which is why pop_back
        // drops exactly that.
        std::vector<JournalRange> one = test::pictureRanges(flash, {4}, 0x21);
        one.pop_back(); // this one leaves the CRC pair alone
        journaledWrite(flash, "import", one);
        afterFirst = test::readFile(path);
        // These ranges are computed after the first change is in the dump, and their CRC pair is
        // kept. Change 2 therefore holds five ranges, four pictures and the CRC, and undoing it
        // must lead to afterFirst, not to original.
        journaledWrite(flash, "skin-insert", test::pictureRanges(flash, {0, 1, 2, 3}, 0x42));
        afterSecond = test::readFile(path);
    }
};

TEST(CliHistory, ListsTheChangesNewestFirstAndMarksTheUndoneOnes) {
    TwoChanges f;
    const test::CliRun before = test::runCli({"history", f.path});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    EXPECT_LT(before.out.find("skin-insert"), before.out.find("import")) << before.out;
    EXPECT_TRUE(contains(before.out, "   2  ")) << before.out;
    EXPECT_TRUE(contains(before.out, "4 pictures")) << before.out;
    EXPECT_TRUE(contains(before.out, "5_wbmp")) << before.out;
    EXPECT_FALSE(contains(before.out, "undone")) << before.out;

    ASSERT_EQ(test::runCli({"undo", f.path}).exitCode, 0);
    const test::CliRun after = test::runCli({"history", f.path});
    EXPECT_TRUE(contains(after.out, "undone")) << after.out;
    EXPECT_EQ(test::readFile(f.path), f.afterFirst);

    TempDir other;
    const test::CliRun none = test::runCli({"history", test::makeDemoFlash(other)});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(contains(none.out, "No changes are recorded")) << none.out;
}

TEST(CliHistory, NamesThePictureAnImportWrote) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string picture = dir.file("five.bmp");
    ASSERT_EQ(test::runCli({"export", test::makeInvertedDemoFlash(dir, "other.bin"), "5", picture}).exitCode, 0);
    ASSERT_EQ(test::runCli({"import", path, "5", picture}).exitCode, 0);
    const test::CliRun history = test::runCli({"history", path});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    EXPECT_TRUE(contains(history.out, "import          5_wbmp,the CRC")) << history.out;
}

TEST(CliUndoRedo, StepsBackAndForthAndSaysWhatItWrote) {
    TwoChanges f;
    // Two steps take back the newest change first, then the one before it. The reverse order would
    // meet a dump that is not as change 1 left it, and the result here must be the untouched demo.
    const test::CliRun undo = test::runCli({"undo", f.path, "--steps", "2"});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_TRUE(contains(undo.out, "Changed: undid change 2 (skin-insert, ")) << undo.out;
    EXPECT_TRUE(contains(undo.out, "Changed: undid change 1 (import, ")) << undo.out;
    EXPECT_EQ(test::readFile(f.path), f.original);

    // Redo goes the other way, from the oldest undone change on, one change a call. The states of
    // the dump are passed in reverse: original, afterFirst, afterSecond.
    const test::CliRun redo = test::runCli({"redo", f.path});
    ASSERT_EQ(redo.exitCode, 0) << redo.err;
    EXPECT_TRUE(contains(redo.out, "Changed: redid change 1 (import, ")) << redo.out;
    EXPECT_EQ(test::readFile(f.path), f.afterFirst);
    ASSERT_EQ(test::runCli({"redo", f.path}).exitCode, 0);
    EXPECT_EQ(test::readFile(f.path), f.afterSecond);
}

TEST(CliUndoRedo, RefusalsExitWithOneAndLeaveTheDumpAsItWas) {
    TwoChanges f;
    // This byte lies outside the ranges of both changes. Undo could write its own ranges without
    // touching it, but the dump is no longer the one the journal describes, and that alone must
    // stop it.
    test::patchFile(f.path, 0x300000, {0x13});
    const Bytes changed = test::readFile(f.path);
    // Exit code 1 is for a request that is well formed but cannot be met, 2 for a mistake in the
    // command line such as zero steps. The four cases share one fixture because none of them may
    // write a byte.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"undo", f.path}, 1, "bytes outside its ranges are not as they were after it"},
        {{"redo", f.path}, 1, "there is no change to redo"},
        {{"undo", f.path, "--steps", "3"}, 1, "only 2 changes can be undone"},
        {{"undo", f.path, "--steps", "0"}, 2, "--steps"},
    };
    for (const auto& c : cases) {
        const test::CliRun run = test::runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.says;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        // A refusal of several steps must not carry out some of them first: asking for 3 where 2
        // exist undoes none.
        EXPECT_FALSE(contains(run.out, "Changed: undid") || contains(run.out, "Changed: redid")) << run.out;
        EXPECT_EQ(test::readFile(f.path), changed) << c.says;
    }
}

TEST(CliUndoRedo, AnInterruptedChangeIsPutBackFirstAndReportedByHistoryBeforeThat) {
    TwoChanges f;
    {
        FullFlash flash(f.path);
        const std::vector<JournalRange> ranges = test::pictureRanges(flash, {10, 11}, 0x66);
        Journal(flash).begin("import", ranges);
        flash.write(ranges[0].offset, ranges[0].bytes);
    }
    const Bytes mixed = test::readFile(f.path);
    const test::CliRun history = test::runCli({"history", f.path});
    EXPECT_EQ(history.exitCode, 0) << history.err;
    EXPECT_TRUE(contains(history.err, "was interrupted")) << history.err;
    EXPECT_EQ(test::readFile(f.path), mixed);

    const test::CliRun undo = test::runCli({"undo", f.path});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_TRUE(contains(undo.err, "(import, ")) << undo.err;
    EXPECT_TRUE(contains(undo.err, "was interrupted; the flash was put back as it was before it."))
        << undo.err;
    EXPECT_TRUE(contains(undo.out, "Changed: undid change 2 (skin-insert, ")) << undo.out;
    EXPECT_EQ(test::readFile(f.path), f.afterFirst);
}

} // namespace
} // namespace x35
