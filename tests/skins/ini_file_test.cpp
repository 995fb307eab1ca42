/*
 * Checks the INI reader and writer that skins are stored with. The reading cases parse a text and
 * look up one value, which covers blanks, quotes, comments, line ends, encodings and duplicates.
 * The writer tests build a text with set, read it back, and make sure that input which would not
 * survive that round trip is refused. The save tests then put such a text on disk, over an
 * existing file, through a link, onto a device and into places without permission, and check that
 * a failed save leaves what was there.
 */
#include "base/error.h"
#include "skins/ini_file.h"
#include "tests/support/device_node.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;

// One lookup in one text. An expected empty string covers both an empty value and a missing
// section or key, since value() returns the same for each.
struct ReadCase {
    const char* name;
    // A std::string rather than a C string, because the UTF-16 case holds zero bytes.
    std::string text;
    const char* section;
    const char* key;
    std::string expected;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes the byte order mark FF FE and then each character with a zero high byte, low byte first:
// "K" becomes 4B 00. This is right for ASCII only.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

class IniReading : public testing::TestWithParam<ReadCase> {};

TEST_P(IniReading, ReadsAsTheProfileApiDoes) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(IniDocument::parse(c.text).value(c.section, c.key), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniReading,
    testing::Values(
        ReadCase{"plain", "[S]\r\nK=v\r\n", "S", "K", "v"},
        ReadCase{"section and key ignore case", "[Sec]\r\nKey=v\r\n", "sEC", "KEY", "v"},
        ReadCase{"blanks around and inside the brackets, text after", "  [  S  ]  ; note\r\nK=v", "S", "K",
                 "v"},
        ReadCase{"blanks around key and value", "[S]\r\n \t K \t= \t v w \t\r\n", "S", "K", "v w"},
        ReadCase{"value is everything after the first =", "[S]\r\neq=a=b\r\n", "S", "eq", "a=b"},
        ReadCase{"outer double quotes go, inner blanks stay", "[S]\r\nK= \"  x  \" \r\n", "S", "K", "  x  "},
        ReadCase{"outer single quotes go", "[S]\r\nK='y'\r\n", "S", "K", "y"},
        ReadCase{"a lone quote stays", "[S]\r\nK=\"x\r\n", "S", "K", "\"x"},
        ReadCase{"quotes that do not match stay", "[S]\r\nK=\"x'\r\n", "S", "K", "\"x'"},
        ReadCase{"a single quote character stays", "[S]\r\nK=\"\r\n", "S", "K", "\""},
        ReadCase{"; starts a comment", "[S]\r\n;K=v\r\n", "S", ";K", ""},
        ReadCase{"; after blanks starts a comment", "[S]\r\n  ;K=v\r\n", "S", ";K", ""},
        ReadCase{"# is no comment", "[S]\r\n#K=v\r\n", "S", "#K", "v"},
        ReadCase{"; inside a value belongs to it", "[S]\r\nK=a ; b\r\n", "S", "K", "a ; b"},
        ReadCase{"a line without = is no key", "[S]\r\nK\r\nK=v\r\n", "S", "K", "v"},
        ReadCase{"a line without = alone reads as missing", "[S]\r\nK\r\n", "S", "K", ""},
        ReadCase{"LF line ends", "[S]\nA=1\nK=v\n", "S", "K", "v"},
        ReadCase{"lone CR line ends", "[S]\rA=1\rK=v\r", "S", "K", "v"},
        ReadCase{"mixed line ends and blank lines", "\r\n[S]\r\r\n\n\rA=1\n\r\nK=v", "S", "K", "v"},
        ReadCase{"UTF-8 byte order mark", "\xEF\xBB\xBF[S]\r\nK=v\r\n", "S", "K", "v"},
        ReadCase{"UTF-16LE with byte order mark", utf16le("[S]\r\nK=v\r\n"), "S", "K", "v"},
        ReadCase{"only the first section of a name is searched", "[S]\r\nA=1\r\n[T]\r\n[s]\r\nA=2\r\nK=v\r\n",
                 "S", "K", ""},
        ReadCase{"first of duplicate sections", "[S]\r\nA=1\r\n[T]\r\n[s]\r\nA=2\r\n", "S", "A", "1"},
        ReadCase{"the first key wins", "[S]\r\nK=1\r\nk=2\r\n", "S", "K", "1"},
        ReadCase{"missing section", "[S]\r\nK=v\r\n", "T", "K", ""},
        ReadCase{"missing key", "[S]\r\nK=v\r\n", "S", "L", ""},
        ReadCase{"keys before the first section belong to none", "K=v\r\n[S]\r\n", "S", "K", ""},
        ReadCase{"empty value", "[S]\r\nK=\r\n", "S", "K", ""},
        ReadCase{"no line end after the last value", "[S]\r\nK=v", "S", "K", "v"},
        ReadCase{"empty text", "", "S", "K", ""}),
    test::caseName<ReadCase>);

TEST(IniDocument, LongValuesAreReadWhole) {
    const std::string data(40000, 'A');
    // The short key after the long one shows that the 40000 characters end at their own line end
    // and that parsing goes on behind them.
    const IniDocument doc = IniDocument::parse("[1_wbmp]\r\nDATA=" + data + "\r\nOFFSET=1\r\n");
    EXPECT_EQ(doc.value("1_wbmp", "DATA"), data);
    EXPECT_EQ(doc.value("1_wbmp", "OFFSET"), "1");
}

TEST(IniDocument, MissingFileReadsAsEmptyButAnUnreadableOneIsAnError) {
    TempDir dir;
    // A missing file and an empty path both give an empty document without an error, so a caller
    // cannot tell them from an empty file.
    const IniDocument missing = IniDocument::load(dir.file("none.skn"));
    EXPECT_FALSE(missing.hasSection("SIEMENS SKIN ID"));
    EXPECT_TRUE(IniDocument::load("").sectionNames().empty());
    try {
        // A folder exists but cannot be read as a file, so it must throw, and the message must
        // name the path.
        IniDocument::load(dir.path());
        FAIL() << "a folder read as a skin";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path()), std::string::npos) << e.what();
    }
}

TEST(IniDocument, SectionNamesAreTheReachableOnesInFileOrder) {
    // [b] equals [B] when case is ignored, so lookups never reach it and it is left out of the
    // list; the blanks around c are dropped.
    const IniDocument doc = IniDocument::parse("[B]\r\n[a]\r\n[b]\r\n[ c ]\r\n");
    EXPECT_EQ(doc.sectionNames(), (std::vector<std::string>{"B", "a", "c"}));
    EXPECT_TRUE(doc.hasSection("C"));
    EXPECT_FALSE(doc.hasKey("a", "x"));
}

TEST(IniWriter, WritesWhatTheProfileApiWritesValueByValue) {
    IniWriter w;
    w.set("SIEMENS SKIN ID", "SKINNAME", "DEFAULT");
    w.set("1_wbmp", "WIDTH", "65");
    w.set("1_wbmp", "DATA", "");
    w.set("siemens skin id", "skinname", "OTHER"); // replaces in place, keeps the first spelling
    // HARDID is set after [1_wbmp] was begun, yet it lands at the end of its own section, not at
    // the end of the text.
    w.set("SIEMENS SKIN ID", "HARDID", "C3I");
    EXPECT_EQ(w.text(),
              "[SIEMENS SKIN ID]\r\nSKINNAME=OTHER\r\nHARDID=C3I\r\n[1_wbmp]\r\nWIDTH=65\r\nDATA=\r\n");
    const IniDocument back = IniDocument::parse(w.text());
    EXPECT_EQ(back.value("SIEMENS SKIN ID", "HARDID"), "C3I");
    // value() would give an empty string for a missing key too; hasKey shows that the empty DATA
    // was really written.
    EXPECT_TRUE(back.hasKey("1_wbmp", "DATA"));
}

TEST(IniWriter, RefusesWhatWouldNotReadBackAsWritten) {
    // Each entry breaks the round trip or the character rules: a line end would split the value,
    // outer blanks and quotes are stripped on reading, "]" ends a section name, "=" ends a key,
    // and ";" starts a comment. Non-ASCII and control characters are refused even in the middle of
    // a value. The literal with \x7F is split because the hex escape would otherwise take in the
    // digits after it.
    const std::vector<std::array<std::string, 3>> bad = {
        {"S", "K", "a\r\nb"},
        {"S", "K", " padded"},
        {"S", "K", "\"quoted\""},
        {"S]", "K", "v"},
        {"S", "K=", "v"},
        {"S", ";K", "v"},
        {"S", "", "v"},
        {"S", "K", "\xC3\xA9"},
        {"S", "K",
         "0123456789ABCDEF\x7F"
         "0123"},
        {"S", "K", "01234567\t89ABCDEF"},
    };
    for (const auto& [section, key, value] : bad) {
        IniWriter w;
        EXPECT_THROW(w.set(section, key, value), Error) << section << " / " << key << " / " << value;
        // A refused set leaves no trace, not even the header of the new section.
        EXPECT_EQ(w.text(), "");
    }
}

class IniSave : public testing::Test {
protected:
    IniWriter writer() const {
        IniWriter w;
        w.set("S", "K", "new");
        return w;
    }
    // Gives the message of the Error, or an empty string when the save succeeds, so a save that
    // wrongly succeeds fails the comparisons with "Unable to write to".
    static std::string saveError(const IniWriter& w, const std::string& path) {
        try {
            w.save(path);
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
    TempDir dir;
};

TEST_F(IniSave, ReplacesAnExistingFileWholeAndKeepsItsMode) {
    const std::string path = dir.file("a.skn");
    test::writeText(path, "[OLD]\r\nX=1\r\n[S]\r\nK=old\r\nL=2\r\n");
    ::chmod(path.c_str(), 0640);
    writer().save(path);
    EXPECT_EQ(test::readText(path), "[S]\r\nK=new\r\n");
    // The mask 07777 covers the permission bits along with set-user-ID, set-group-ID and sticky.
    // The count of one entry in the folder then shows that no helper file was left next to the
    // target.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "a temporary file stayed";
}

TEST_F(IniSave, WritesThroughALinkIntoItsTarget) {
    const std::string target = dir.file("real.skn"), link = dir.file("link.skn");
    test::writeText(target, "old");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    writer().save(link);
    EXPECT_EQ(test::readText(target), "[S]\r\nK=new\r\n");
    struct stat st {};
    // lstat looks at the link itself where stat would follow it; a save that put a new file in
    // place of the link would fail here.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(IniSave, FailuresSayUnableToWriteAndLeaveTheOldFile) {
    const std::string missingFolder = dir.file("no/such/folder/x.skn");
    // rfind with position 0 matches only at the start, so the message must begin with this text
    // while the reason after the colon is left open.
    EXPECT_EQ(saveError(writer(), missingFolder)
                  .rfind("Unable to write to " + missingFolder + std::string(": "), 0),
              0u);
    EXPECT_EQ(saveError(writer(), dir.path()), "Unable to write to " + dir.path() + ": it is a folder");
}

TEST_F(IniSave, AFullDeviceSaysUnableToWriteAndStaysADevice) {
    const test::DeviceNode full = test::makeDeviceNode(dir, test::Device::Full);
    if (!full)
        GTEST_SKIP() << full.why;
    EXPECT_EQ(saveError(writer(), full.path).rfind("Unable to write to " + full.path + std::string(": "), 0),
              0u);
    // A save that moved a finished file over the path would turn the node into a regular file; it
    // must still be a character device after the failure.
    struct stat st {};
    ASSERT_EQ(::stat(full.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << full.path << " was replaced";
}

TEST_F(IniSave, UnwritableFolderOrFileLeavesTheOldFileForAUser) {
    const std::string folder = dir.file("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // Two different obstacles: a writable file in a folder that takes no new entries, and a
    // read-only file in the ordinary test folder. The modes are set after the contents, since
    // writing them needs access.
    const std::string inLocked = folder + "/a.skn", readOnly = dir.file("ro.skn");
    test::writeText(inLocked, "old one");
    test::writeText(readOnly, "old two");
    ::chmod(inLocked.c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    ::chmod(readOnly.c_str(), 0444);
    const IniWriter w = writer();
    // Root is not held back by permission bits, so the saves run as an unprivileged user. Both
    // checks are folded into one result, because the status is all that comes back: 0 for success,
    // 77 when privileges cannot be dropped.
    const int status = test::runAsNobody([&] {
        // The reason follows the name: a folder that is locked, a file that is read-only.
        return saveError(w, inLocked).rfind("Unable to write to " + inLocked + ": ", 0) == 0 &&
               saveError(w, readOnly).rfind("Unable to write to " + readOnly + ": ", 0) == 0;
    });
    ::chmod(folder.c_str(), 0777);
    if (status == 77)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::readText(inLocked), "old one");
    EXPECT_EQ(test::readText(readOnly), "old two");
    // Only a.skn may be in the folder, so the failed save left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

} // namespace
} // namespace x35
