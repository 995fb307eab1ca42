// A dry run is the real run's closing line before the fact: each row runs a writing command with --dry-run
// and then without, and the two lines must say the same behind their leads ("Would change: ", "Changed: "),
// with the same exit code, while the dry run leaves the dump and its journal byte for byte as they were.
// Rows with an interrupted change in the journal make the dry run count against the dump as the real run's
// recovery leaves it.
#include "change/journal.h"
#include "change/flash_pen.h"
#include "change/journal_place.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_write.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <optional>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// What the dump's journal holds when the row begins.
enum class Pending {
    None,
    Committed, // an import of 5_wbmp, committed: something for restore to write back
    Outside,   // the same, then another program's bytes in 5_wbmp and outside every picture, not yet recorded
    PutBack,   // a change to 5_wbmp and the CRC that wrote its picture only: recovery puts it back
    KeptWhole, // the same change written whole: recovery keeps it
    Unmatched, // written in part, and a byte outside it changed: recovery refuses the dump
    Damaged,   // a journal that is no journal: the opening for writing sets it aside and stops
    // Journals that the next change rewrites whole, through a new file in the journal's folder:
    OlderFormat, // two changes in a journal of the format before this one
    AtBound,     // a journal of this format holding its bound of changes, the oldest of them folded away next
};

// A demo dump with pictures and skins to put into it: some as the dump holds them, some of the inverted
// demo, which differ in every byte.
struct Fixture {
    TempDir dir;
    std::string flash = test::makeDemoFlash(dir);

    Fixture() {
        const std::string inverted = test::makeInvertedDemoFlash(dir, "inverted.bin");
        const auto cli = [](const std::vector<std::string>& args) {
            const test::CliRun run = runCli(args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
        };
        cli({"export", flash, "5", dir.file("same5.bmp")});
        cli({"export", inverted, "5", dir.file("other5.bmp")});
        cli({"export", flash, "2", dir.file("eight.bmp")}); // 8 x 8: of another size than 5_wbmp
        cli({"skin-export", flash, dir.file("same.skn")});
        cli({"skin-export", inverted, dir.file("other.skn")});
        std::filesystem::create_directory(dir.file("pics"));
        cli({"export", flash, "5", dir.file("pics/5_wbmp.bmp")});
        cli({"export", inverted, "6", dir.file("pics/6_wbmp.bmp")});
        cli({"export", inverted, "9", dir.file("pics/9_wbmp.png")});
        std::filesystem::create_directory(dir.file("bad"));
        cli({"export", inverted, "6", dir.file("bad/6_wbmp.bmp")});
        std::filesystem::copy_file(dir.file("eight.bmp"), dir.file("bad/5_wbmp.bmp"));
    }

    void interrupt(Pending pending) const {
        if (pending == Pending::None)
            return;
        if (pending == Pending::Damaged) {
            test::writeText(journalPathOf(flash), "not a journal");
            return;
        }
        if (pending == Pending::OlderFormat) {
            // The dump as the fixture's two changes left it (see the journal format's tests).
            {
                FullFlash dump(flash);
                for (const auto& change :
                     {test::pictureRanges(dump, {0, 1}, 0x11), test::pictureRanges(dump, {4}, 0x22)})
                    for (const JournalRange& r : change)
                        FlashPen::write(dump, r.offset, r.bytes);
            }
            std::filesystem::copy_file(X35_FLASH_TEST_DATA "/two_changes_v2.x35journal", journalPathOf(flash));
            return;
        }
        if (pending == Pending::AtBound) {
            FullFlash dump(flash);
            for (size_t k = 0; k < kJournalMaxChanges; ++k)
                journaledWrite(dump, "import", test::pictureRanges(dump, {10 + k}, static_cast<uint8_t>(k)));
            return;
        }
        if (pending == Pending::Committed || pending == Pending::Outside) {
            EXPECT_EQ(runCli({"import", flash, "5", dir.file("other5.bmp")}).exitCode, 0);
            if (pending == Pending::Outside) {
                const uint64_t picture =
                    ReadPictureTable(FullFlash(flash, FlashAccess::ReadOnly)).at(4).FileOffset();
                test::patchFile(flash, picture + 7, {0x5A});
                test::patchFile(flash, 0x200000, {0x55});
            }
            return;
        }
        FullFlash dump(flash);
        const std::vector<JournalRange> ranges = test::pictureRanges(dump, {4}, 0x66);
        JournalPeer::begin(dump, "import", ranges);
        for (size_t k = 0; k < (pending == Pending::KeptWhole ? ranges.size() : 1); ++k)
            FlashPen::write(dump, ranges[k].offset, ranges[k].bytes);
        if (pending == Pending::Unmatched)
            FlashPen::write(dump, 0x300000, Bytes{0x13});
    }
};

// What follows lead on the line of out that begins with it, or nothing when no line does.
std::optional<std::string> closingLine(const std::string& out, const std::string& lead) {
    for (size_t at = 0; at < out.size();) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.rfind(lead, 0) == 0)
            return line.substr(lead.size());
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<Bytes> fileOrNone(const std::string& path) {
    if (!test::fileExists(path))
        return std::nullopt;
    return test::readFile(path);
}

struct Row {
    const char* name;
    std::vector<std::string> args; // %F the dump, %D/ its folder; --dry-run is added for the dry run
    int exitCode;
    Pending pending = Pending::None;
    bool staleCrc = false;      // the dump's stored CRC pair spoilt first
    const char* says = nullptr; // found in the real run's line, so that the row shows what it counts
    bool closedFolder = false;  // the dump's folder takes no new file (made immutable, which binds root too)
};

// The folder made immutable for as long as it lives, or an empty one where the file system or the user
// cannot: then the row is skipped.
class ClosedFolder {
public:
    explicit ClosedFolder(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
            return;
        flags |= FS_IMMUTABLE_FL;
        m_closed = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~ClosedFolder() {
        if (m_closed) {
            int flags = 0;
            ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags);
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ClosedFolder(const ClosedFolder&) = delete;
    ClosedFolder& operator=(const ClosedFolder&) = delete;
    bool closed() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_closed = false;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class DryRun : public testing::TestWithParam<Row> {};

TEST_P(DryRun, SaysWhatTheRealRunThenSaysAndChangesNothing) {
    const Row& row = GetParam();
    Fixture f;
    std::vector<std::string> args;
    for (const std::string& a : row.args)
        args.push_back(a == "%F" ? f.flash : a.rfind("%D/", 0) == 0 ? f.dir.file(a.substr(3)) : a);
    if (row.staleCrc)
        test::patchFile(f.flash, kStoredCrcOffset, {0, 0, 0, 0});
    f.interrupt(row.pending);
    std::optional<ClosedFolder> closed;
    if (row.closedFolder) {
        closed.emplace(f.dir.path());
        if (!closed->closed())
            GTEST_SKIP() << "this file system or user cannot make a folder immutable (chattr +i)";
    }
    const std::string journal = journalPathOf(f.flash);
    const Bytes dumpBefore = test::readFile(f.flash);
    const std::optional<Bytes> journalBefore = fileOrNone(journal);

    std::vector<std::string> dryArgs = args;
    dryArgs.push_back("--dry-run");
    const test::CliRun dry = runCli(dryArgs);
    EXPECT_EQ(dry.exitCode, row.exitCode) << dry.err;
    EXPECT_EQ(test::readFile(f.flash), dumpBefore) << "the dry run changed the dump";
    EXPECT_EQ(fileOrNone(journal), journalBefore) << "the dry run changed the journal";
    EXPECT_EQ(dry.err.find("Changed:"), std::string::npos) << dry.err;
    const bool putBack = row.pending == Pending::PutBack;
    EXPECT_EQ(dry.err.find("note: an interrupted change is pending: counted as the dump will be after it is "
                           "put back\n") != std::string::npos,
              putBack)
        << dry.err;

    const test::CliRun real = runCli(args);
    EXPECT_EQ(real.exitCode, row.exitCode) << real.err;
    const std::optional<std::string> would = closingLine(dry.out, "Would change: ");
    const std::optional<std::string> did = closingLine(real.out, "Changed: ");
    EXPECT_EQ(would, did) << "dry run:\n" << dry.out << dry.err << "real run:\n" << real.out << real.err;
    EXPECT_EQ(closingLine(dry.out, "Changed: "), std::nullopt) << dry.out;
    // A refusal is said as often as the real run says it: once, not beside a reading command's notice of it.
    // The dry run says one line more where it counts against a put-back to come.
    if (row.exitCode != 0) {
        EXPECT_EQ(std::count(dry.err.begin(), dry.err.end(), '\n') - (putBack ? 1 : 0),
                  std::count(real.err.begin(), real.err.end(), '\n'))
            << "dry run:\n"
            << dry.err << "real run:\n"
            << real.err;
    }
    if (row.says != nullptr) {
        ASSERT_TRUE(did.has_value()) << real.out << real.err;
        EXPECT_NE(did->find(row.says), std::string::npos) << *did;
    }
    if (putBack) {
        ASSERT_TRUE(did.has_value()) << real.out << real.err;
        EXPECT_EQ(did->rfind("put back the interrupted change (", 0), 0u) << *did;
    }
}

const Row kRows[] = {
    // import
    {"importOfOtherPixels",
     {"import", "%F", "5", "%D/other5.bmp"},
     0,
     Pending::None,
     false,
     "1 picture (1040 bytes) and the CRC; 5_wbmp at "},
    {"importOfThePixelsThere",
     {"import", "%F", "5", "%D/same5.bmp"},
     0,
     Pending::None,
     false,
     "nothing; 5_wbmp holds these pixels already; the CRC matches already"},
    {"importOfThePixelsThereOverAStaleCrc",
     {"import", "%F", "5", "%D/same5.bmp"},
     0,
     Pending::None,
     true,
     "the CRC; 5_wbmp holds these pixels already; the CRC becomes "},
    {"importWithoutTheCrc",
     {"import", "%F", "5", "%D/other5.bmp", "--no-crc"},
     0,
     Pending::None,
     false,
     "1 picture (1040 bytes); 5_wbmp at "},
    {"importUnjournaled",
     {"import", "%F", "5", "%D/other5.bmp", "--no-journal"},
     0,
     Pending::None,
     false,
     "; not journaled (--no-journal)."},
    {"importFitted",
     {"import", "%F", "5", "%D/eight.bmp", "--fit"},
     0,
     Pending::None,
     false,
     "1 picture (1040 bytes) and the CRC; "},
    {"importOfAnotherSize",
     {"import", "%F", "5", "%D/eight.bmp"},
     1,
     Pending::None,
     false,
     "nothing of 5_wbmp; the CRC stays as it is."},
    {"importOfAnotherSizeOverAStaleCrc", {"import", "%F", "5", "%D/eight.bmp"}, 1, Pending::None, true},
    {"importOfAPictureThereIsNot", {"import", "%F", "999", "%D/other5.bmp"}, 2},
    // import --all
    {"importAll",
     {"import", "%F", "--all", "%D/pics"},
     0,
     Pending::None,
     false,
     "2 pictures (1072 bytes) and the CRC; 3 picture files of "},
    {"importAllWithoutTheCrcOverAStaleOne",
     {"import", "%F", "--all", "%D/pics", "--no-crc"},
     0,
     Pending::None,
     true,
     "2 pictures (1072 bytes); "},
    {"importAllWithAFileOfAnotherSize",
     {"import", "%F", "--all", "%D/bad"},
     1,
     Pending::None,
     false,
     "nothing."},
    // skin-insert
    {"skinOfOtherPictures",
     {"skin-insert", "%F", "%D/other.skn"},
     0,
     Pending::None,
     false,
     " and the CRC; from "},
    {"skinOfThePicturesThere", {"skin-insert", "%F", "%D/same.skn"}, 0, Pending::None, false, "nothing; "},
    {"skinOfThePicturesThereOverAStaleCrc",
     {"skin-insert", "%F", "%D/same.skn"},
     0,
     Pending::None,
     true,
     "the CRC; "},
    {"skinByNumberWithoutTheCrc",
     {"skin-insert", "%F", "%D/other.skn", "--by-number", "--no-crc"},
     0,
     Pending::None,
     false,
     "; the CRC stays as it is (--no-crc)."},
    // restore
    {"restoreAfterAChange",
     {"restore", "%F"},
     0,
     Pending::Committed,
     false,
     "1 picture (1040 bytes) and the CRC written back into "},
    // Around another program's change, which the real run records first: restore keeps the picture that
    // program changed, --all writes the first-seen bytes over it.
    {"restoreAroundAnOutsideChange", {"restore", "%F"}, 0, Pending::Outside, false, "the CRC written back into "},
    {"restoreAllAroundAnOutsideChange",
     {"restore", "%F", "--all"},
     0,
     Pending::Outside,
     false,
     "1 picture (1040 bytes) and the CRC written back into "},
    {"restoreWithoutAJournal", {"restore", "%F"}, 1, Pending::None, false, "nothing."},
    // The journal holds only the interrupted change: once it is put back, there is nothing to restore.
    {"restoreBeforeAPutBack", {"restore", "%F"}, 0, Pending::PutBack, false, "then nothing; "},
    // Against an interrupted change: 5_wbmp holds the change's pattern until recovery puts it back.
    {"importBeforeAPutBack",
     {"import", "%F", "5", "%D/same5.bmp"},
     0,
     Pending::PutBack,
     false,
     "then nothing; 5_wbmp holds these pixels already; the CRC matches already"},
    {"importOfOtherPixelsBeforeAPutBack",
     {"import", "%F", "5", "%D/other5.bmp"},
     0,
     Pending::PutBack,
     false,
     "then 1 picture (1040 bytes) and the CRC; "},
    {"importAllBeforeAPutBack",
     {"import", "%F", "--all", "%D/pics"},
     0,
     Pending::PutBack,
     false,
     "then 2 pictures (1072 bytes) and the CRC; "},
    {"importAllRefusedBeforeAPutBack",
     {"import", "%F", "--all", "%D/bad"},
     1,
     Pending::PutBack,
     false,
     "then nothing."},
    {"skinBeforeAPutBack",
     {"skin-insert", "%F", "%D/same.skn"},
     0,
     Pending::PutBack,
     false,
     "then nothing; "},
    {"importOfAPictureThereIsNotBeforeAPutBack",
     {"import", "%F", "999", "%D/other5.bmp"},
     2,
     Pending::PutBack,
     false,
     "then nothing else."},
    {"importAfterAChangeKeptWhole",
     {"import", "%F", "5", "%D/same5.bmp"},
     0,
     Pending::KeptWhole,
     false,
     "1 picture (1040 bytes) and the CRC; "},
    {"skinAfterAChangeKeptWhole",
     {"skin-insert", "%F", "%D/same.skn"},
     0,
     Pending::KeptWhole,
     false,
     "1 picture (1040 bytes) and the CRC; "},
    // A dump in neither state stops both before a picture is read.
    {"importOnADumpInNeitherState", {"import", "%F", "5", "%D/same5.bmp"}, 3, Pending::Unmatched},
    {"skinOnADumpInNeitherState", {"skin-insert", "%F", "%D/same.skn"}, 3, Pending::Unmatched},
    {"importWithADamagedJournal", {"import", "%F", "5", "%D/other5.bmp"}, 3, Pending::Damaged},
    {"restoreWithADamagedJournal", {"restore", "%F"}, 3, Pending::Damaged},
    // A journal already there that the change rewrites whole, in a folder that takes no new file: the real
    // run cannot store its record, so the dry run must not say "Would change".
    {"importBesideAnOlderJournalInAClosedFolder",
     {"import", "%F", "5", "%D/other5.bmp"},
     3,
     Pending::OlderFormat,
     false,
     nullptr,
     true},
    {"importBesideAJournalAtItsBoundInAClosedFolder",
     {"import", "%F", "5", "%D/other5.bmp"},
     3,
     Pending::AtBound,
     false,
     nullptr,
     true},
    {"skinBesideAJournalAtItsBoundInAClosedFolder",
     {"skin-insert", "%F", "%D/other.skn"},
     3,
     Pending::AtBound,
     false,
     nullptr,
     true},
    {"restoreBesideAnOlderJournalInAClosedFolder", {"restore", "%F"}, 3, Pending::OlderFormat, false, nullptr,
     true},
    // Where the change appends to the journal, a closed folder is no matter.
    {"importBesideAJournalInAClosedFolder",
     {"import", "%F", "5", "%D/same5.bmp"},
     0,
     Pending::Committed,
     false,
     "1 picture (1040 bytes) and the CRC; ",
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, DryRun, testing::ValuesIn(kRows), test::caseName<Row>);

} // namespace
} // namespace x35
