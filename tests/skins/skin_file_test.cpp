#include "base/error.h"
#include "flash/picture_table.h"
#include "skins/skin_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace x35 {
namespace {

using test::TempDir;

// The limit is on the value, not the length: sixteen digits with leading zeros pass, while the
// nine digits of 123456789 exceed 32 bits and fail. Blanks, signs, prefixes and empty text are
// rejected, and so is the full-width digit, which is not ASCII.
TEST(HexToNumber, ConvertsHexTextAsTheSkinReaderNeeds) {
    const std::vector<std::pair<std::string, uint32_t>> good = {
        {"16", 0x16},
        {"1A", 0x1A},
        {"1a", 0x1A},
        {"0", 0},
        {"000A0000", 0xA0000},
        {"00000000FFFFFFFF", 0xFFFFFFFF},
        {"fFfFfFfF", 0xFFFFFFFF},
        {"7", 7},
    };
    for (const auto& [text, value] : good)
        EXPECT_EQ(hexToNumber(text), value) << text;
    for (const std::string text : {"", " 1", "1 ", "+1", "-1", "0x10", "$10", "1G", "123456789", "１"}) {
        try {
            hexToNumber(text);
            ADD_FAILURE() << "'" << text << "' converted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
        }
    }
}

// The index reported on failure counts pairs, not characters: in "0011 2" the pairs are 00, 11 and
// " 2", so it is 2. A lone last digit is checked like a pair, which makes "00x" fail at index 1
// and quote just the x.
TEST(DataText, TurnsPairsIntoBytesAndALoneLastDigitIntoItsValue) {
    EXPECT_EQ(DataTextToBytes(""), std::vector<uint8_t>{});
    EXPECT_EQ(DataTextToBytes("ABcdE"), (std::vector<uint8_t>{0xAB, 0xCD, 0x0E}));
    EXPECT_EQ(DataTextToBytes("ff00"), (std::vector<uint8_t>{0xFF, 0x00}));
    const std::vector<std::tuple<std::string, size_t, std::string>> bad = {
        {"00G1", 1, "'G1' is not a valid integer value"},
        {"0011 2", 2, "' 2' is not a valid integer value"},
        {"001", 1, "" /* fine: a lone 1 */},
        {"00x", 1, "'x' is not a valid integer value"},
    };
    for (const auto& [text, index, message] : bad) {
        // 99 is no index a row expects, so it shows up if the function throws without setting the
        // index.
        size_t failed = 99;
        try {
            DataTextToBytes(text, &failed);
            EXPECT_TRUE(message.empty()) << text;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message);
            EXPECT_EQ(failed, index) << text;
        }
    }
}

// Picture 1 is 101 by 80, so a row takes 13 bytes and the picture 1040, which is 2080 hex digits.
// DATASIZE is written as 0 whatever the length of DATA, so it cannot be used to check it.
TEST(SkinSections, WriteThePictureKeysInOrderAndReadThemBack) {
    TempDir dir;
    const FullFlash flash(test::makeDemoFlash(dir));
    const PictureTable table = ReadPictureTable(flash);
    const PictureEntry& first = table.at(0);
    ASSERT_EQ(first.Width, 101);
    ASSERT_EQ(first.Height, 80);
    const std::string data = PackedHexText(flash, table, 0);
    ASSERT_EQ(data.size(), 2080u);

    IniWriter w;
    WriteSkinPictureSection(w, 1, first, data);
    EXPECT_EQ(w.text(), "[1_wbmp]\r\nWIDTH=65\r\nHEIGHT=50\r\nOFFSET=" + first.offsetText() +
                            "\r\nDATASIZE=0\r\nDATA=" + data + "\r\n");
    const IniDocument back = IniDocument::parse(w.text());
    const SkinSectionText s = ReadSkinSectionText(back, 1);
    EXPECT_TRUE(s.present);
    EXPECT_EQ(hexToNumber(s.offset), first.FileOffset());
    EXPECT_EQ(DataTextToBytes(s.data), ReadPackedBytes(flash, first));

    PictureEntry empty = first;
    // A width of 0 is still written with two digits, and an empty DATA keeps its key.
    empty.Width = 0;
    IniWriter e;
    WriteSkinPictureSection(e, 7, empty, "");
    EXPECT_NE(e.text().find("[7_wbmp]\r\nWIDTH=00\r\n"), std::string::npos);
    EXPECT_NE(e.text().find("\r\nDATASIZE=0\r\nDATA=\r\n"), std::string::npos);

    // Reading an absent section does not throw. It gives present == false and empty texts, and the
    // empty OFFSET then fails in hexToNumber.
    const SkinSectionText missing = ReadSkinSectionText(back, 2);
    EXPECT_FALSE(missing.present);
    EXPECT_TRUE(missing.data.empty());
    EXPECT_THROW(hexToNumber(missing.offset), Error);
}

// The version byte is written as hex text, so 0x16 becomes "16" and not "22", and hexToNumber
// gives the byte back.
TEST(SkinHeader, WritesTheFiveKeysAndReadsTheFourBack) {
    for (const auto& [version, text] :
         std::vector<std::pair<uint8_t, std::string>>{{0x16, "16"}, {0x1A, "1A"}}) {
        IniWriter w;
        WriteSkinHeader(w, "C3I", version);
        EXPECT_EQ(w.text(), "[SIEMENS SKIN ID]\r\nSKINNAME=DEFAULT\r\nSKINIMG=DEFAULT\r\nFLASHID=DEFAULT\r\n"
                            "HARDID=C3I\r\nSOFTVER=" +
                                text + "\r\n");
        const SkinHeader h = ReadSkinHeader(IniDocument::parse(w.text()));
        EXPECT_EQ(h, (SkinHeader{"DEFAULT", "DEFAULT", "C3I", text}));
        EXPECT_EQ(hexToNumber(h.softVersion), version);
    }
}

TEST(SkinHeader, MissingPiecesReadAsEmptyAndLongTextsAreCut) {
    TempDir dir;
    // A missing file gives an empty header and no error.
    EXPECT_EQ(ReadSkinHeader(dir.file("none.skn")), SkinHeader{});
    // HARDID counts only inside the header section; the same key under a picture section is
    // ignored.
    test::writeText(dir.file("other.skn"), "[1_wbmp]\r\nHARDID=C3I\r\n");
    EXPECT_EQ(ReadSkinHeader(dir.file("other.skn")), SkinHeader{});
    // Section and key names match in either letter case, and the keys that are absent stay empty.
    test::writeText(dir.file("part.skn"), "[siemens skin id]\r\nhardid=S35\r\n");
    EXPECT_EQ(ReadSkinHeader(dir.file("part.skn")), (SkinHeader{"", "", "S35", ""}));

    const std::string name(300, 'n');
    const SkinHeader h = ReadSkinHeader(IniDocument::parse("[SIEMENS SKIN ID]\r\nSKINNAME=" + name + "\r\n"));
    EXPECT_EQ(h.skinName, name.substr(0, 255));
}

std::string times(size_t n, const std::string& piece) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += piece;
    return text;
}

// A header text keeps its first 255 characters as they are shown: a Windows-1251 byte is one, whatever
// its value, and a UTF-8 sequence is one.
TEST(SkinHeader, TextsAreCutAfterTheirFirst255Characters) {
    // The number of bytes kept depends on the encoding: 300 two-byte UTF-8 letters are cut to 255
    // letters, or 510 bytes, while 150 pairs of Windows-1251 letters are cut to 127 pairs and one
    // byte. The mixed texts have three characters per piece, and 85 * 3 = 255. Their literals are
    // split before the b because a hex escape would otherwise take it in as one more digit.
    const struct {
        const char* name;
        std::string text;
        std::string kept;
    } cases[] = {
        // ё (0xB8), № (0xB9) and the em dash (0x97) would be UTF-8 continuation bytes.
        {"windows1251LettersOfTheHighHalf", times(300, "\xB8"), times(255, "\xB8")},
        {"windows1251Cyrillic", times(150, "\xCF\xF0"), times(127, "\xCF\xF0") + "\xCF"},
        {"utf8Cyrillic", times(300, "\xD0\x96"), times(255, "\xD0\x96")},
        {"utf8OfThreeBytes", times(300, "\xE2\x84\x96"), times(255, "\xE2\x84\x96")},
        {"exactly255Windows1251", times(255, "\xB9"), times(255, "\xB9")},
        {"exactly255Utf8", times(255, "\xD1\x91"), times(255, "\xD1\x91")},
        {"asciiWithWindows1251",
         times(100, "a\x97"
                    "b"),
         times(85, "a\x97"
                   "b")},
        {"asciiWithUtf8",
         times(100, "a\xE2\x80\x94"
                    "b"),
         times(85, "a\xE2\x80\x94"
                   "b")},
        {"asciiOnly", std::string(300, 'n'), std::string(255, 'n')},
    };
    for (const auto& c : cases) {
        const SkinHeader h =
            ReadSkinHeader(IniDocument::parse("[SIEMENS SKIN ID]\r\nSKINNAME=" + c.text + "\r\n"));
        EXPECT_EQ(h.skinName, c.kept) << c.name;
    }
}

TEST(SkinSections, CountsThePictureSectionsOnce) {
    // The three are 1, 2 and 10. The suffix matches in either case, the repeated 1_wbmp counts
    // once, and 02_wbmp adds nothing.
    const IniDocument skin =
        IniDocument::parse("[SIEMENS SKIN ID]\r\n[1_wbmp]\r\n[2_WBMP]\r\n[1_wbmp]\r\n"
                           "[02_wbmp]\r\n[_wbmp]\r\n[3_bmp]\r\n[x_wbmp]\r\n[10_wbmp]\r\n");
    EXPECT_EQ(countPictureSections(skin), 3u);
}

// The one rule by which both programs tell a skin from anything else, by name and by first line.
TEST(SkinFileRule, ASkinIsKnownByItsNameOrByItsFirstLineThatIsNotBlank) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        const char* file;
        // An empty text makes an empty file, which differs from no file at all.
        std::optional<std::string> text; // none: nothing under the name
        bool skin;
    } cases[] = {
        {"upperCaseName", "x.SKN", "no INI text at all", true},
        {"lowerCaseName", "x.skn", "", true},
        {"nameAloneIsEnough", "missing.skn", std::nullopt, true},
        {"headerAfterMarkAndBlankLines", "x.txt",
         bom + "\r\n  \n\t\r\n  [siemens skin id] \r\nSKINNAME=A\r\n", true},
        {"loneCarriageReturns", "x.txt", "\r\r[SIEMENS SKIN ID]\rHARDID=C3I\r", true},
        {"headerWithoutLineEnd", "x.txt", "[Siemens Skin Id]", true},
        {"anotherSectionFirst", "x.txt", "[other]\r\n[SIEMENS SKIN ID]\r\n", false},
        {"headerNotAlone", "x.txt", "[SIEMENS SKIN ID] and more\r\n", false},
        {"markInTheMiddle", "x.txt", " " + bom + "[SIEMENS SKIN ID]\r\n", false},
        {"headerPastTheLook", "x.txt", std::string(kSkinLookBytes, '\n') + "[SIEMENS SKIN ID]\r\n", false},
        {"emptyFile", "x.txt", "", false},
        {"missingFile", "x.txt", std::nullopt, false},
        {"dumpByName", "x.bin", std::string("\x00\xFF[SIEMENS SKIN ID]\n", 21), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps a file from an earlier one from standing in for a
        // missing one.
        TempDir dir;
        const std::string path = dir.file(c.file);
        if (c.text)
            test::writeText(path, *c.text);
        EXPECT_EQ(isSkinFile(path), c.skin);
    }
}

// What is no regular file is no skin, and the look never waits for a FIFO's writer.
TEST(SkinFileRule, AFolderOrAFifoIsNoSkinWhateverItsName) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.txt"));
    EXPECT_FALSE(isSkinFile(dir.file("folder.txt")));
    // Opening a FIFO for reading normally blocks until a writer comes, so a look that waited would
    // hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0600), 0);
    EXPECT_FALSE(isSkinFile(dir.file("pipe.txt")));
}

} // namespace
} // namespace x35
