// Which sections of a skin go where: the sections every skin holds and the S35's optional ones, and the
// placement by number that carries a skin to a firmware whose pictures sit elsewhere.
#include "base/error.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "skins/picture_set.h"
#include "skins/skin_commands.h"
#include "tests/skins/skin_cases.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace x35 {
namespace {

using test::TempDir;
using test::withoutSection;
using test::withoutSections;
using test::withValue;

// The version is fixed at 24 hex; the layout number chooses where the pictures lie.
std::string writeDemo(const TempDir& dir, const std::string& name, PhoneModel model, int layout = 0) {
    const std::string path = dir.file(name);
    WriteDemoFlash(path, {model, 0x24, layout}, ExistingFile::Replace);
    return path;
}

PictureTable tableOf(const std::string& path) {
    return ReadPictureTable(FullFlash(path, FlashAccess::ReadOnly));
}

// Turns every picture of the dump that lies in the file into its negative, so that a picture the
// insertion writes and one it leaves out can be told apart afterwards.
void invertPictures(const std::string& path) {
    // The file is changed in memory and written back once, and the stored CRC is left as it was.
    // XOR with FF changes every byte it touches, 0F to F0 for example, so even a single byte put
    // back can be seen.
    std::vector<uint8_t> bytes = test::readFile(path);
    const PictureTable table = tableOf(path);
    for (const PictureEntry& e : table.entries())
        if (e.fitsInFile(bytes.size()))
            for (uint32_t i = 0; i < e.PackedSize(); ++i)
                bytes[e.FileOffset() + i] ^= 0xFF;
    test::writeFile(path, bytes);
}

// n is the picture number as in the section names and starts at 1; the table is indexed from 0.
std::vector<uint8_t> pictureBytes(const std::string& path, size_t n) {
    return ReadPackedBytes(FullFlash(path, FlashAccess::ReadOnly), tableOf(path).at(n - 1));
}

InsertOutcome insert(const std::string& flashPath, const std::string& skinPath, SkinPlacement placement,
                     bool dryRun = false) {
    WriteSession session(flashPath, {.dryRun = dryRun});
    const FullFlash& flash = session.flash();
    return InsertSkin(
        session, ReadPictureTable(flash),
        {.header = ReadSkinHeader(skinPath), .skinPath = skinPath, .placement = placement}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass});
}

std::vector<size_t> sectionsOf(const std::vector<SkinSkip>& skipped) {
    std::vector<size_t> out;
    for (const SkinSkip& s : skipped)
        out.push_back(s.section);
    return out;
}

std::vector<size_t> numbers(size_t first, size_t last) {
    std::vector<size_t> out;
    for (size_t n = first; n <= last; ++n)
        out.push_back(n);
    return out;
}

// An S35 demo flash, the skin exported from it, and then the flash's pictures inverted: a section the
// insertion writes puts its picture back, one it skips leaves the negative.
struct S35Skin {
    // The folder has to be the first member, since the initializers below use it. The one for
    // flash already writes the dump, before the constructor body runs.
    TempDir dir;
    std::string flash = writeDemo(dir, "s35.bin", PhoneModel::S35);
    std::string original = dir.file("original.bin");
    std::string inverted = dir.file("inverted.bin");
    std::string skin = dir.file("s35.skn");
    S35Skin() {
        {
            const FullFlash f(flash, FlashAccess::ReadOnly);
            ExportSkin(f, ReadPictureTable(f), skin, {});
        }
        // The order matters: the skin and this copy are taken while the pictures are still true,
        // and the second copy only after the inversion. Tests compare single pictures with one
        // copy or the other.
        test::writeFile(original, test::readFile(flash));
        invertPictures(flash);
        test::writeFile(inverted, test::readFile(flash));
    }
};

// A case with an empty mention expects the skin to go in with just the listed sections skipped;
// otherwise an error has to contain every text in mention, and skipped plays no part.
struct S35Case {
    const char* name;
    std::function<std::string(std::string)> edit;
    std::vector<size_t> skipped;      // when the skin goes in
    std::vector<std::string> mention; // when it is refused instead
};
void PrintTo(const S35Case& c, std::ostream* os) {
    *os << c.name;
}

class S35Sections : public testing::TestWithParam<S35Case> {};

// Sections 514 to 564 may be absent and are then listed as skipped, with their pictures left
// alone. A section that is present has to be sound, whatever its number, or the whole insertion
// fails.
TEST_P(S35Sections, OneToFiveHundredThirteenAreRequiredTheRestGoInWhenPresent) {
    const S35Case& c = GetParam();
    S35Skin s;
    test::writeText(s.skin, c.edit(test::readText(s.skin)));
    const std::vector<uint8_t> before = test::readFile(s.flash);
    // The dry run has to fail in the same way as the real one, so it can be relied on to foretell
    // a refusal.
    if (!c.mention.empty()) {
        for (const bool dryRun : {true, false}) {
            test::expectErrorMentioning(
                c.name, [&] { insert(s.flash, s.skin, SkinPlacement::ByOffset, dryRun); }, c.mention);
        }
        EXPECT_EQ(test::readFile(s.flash), before) << c.name;
        return;
    }
    // The dry run comes first because the real run changes the file, and both have to plan from
    // the same dump.
    const InsertOutcome dry = insert(s.flash, s.skin, SkinPlacement::ByOffset, true);
    EXPECT_EQ(test::readFile(s.flash), before);
    const InsertOutcome out = insert(s.flash, s.skin, SkinPlacement::ByOffset);
    EXPECT_EQ(out.kind, std::nullopt) << c.name;
    EXPECT_EQ(sectionsOf(out.skipped), c.skipped);
    EXPECT_EQ(sectionsOf(dry.skipped), c.skipped);
    EXPECT_EQ(dry.writes.size(), out.writes.size());
    for (const SkinSkip& skip : out.skipped)
        EXPECT_EQ(skip.why, SkinSkip::Why::NotInSkin);
    // A written section puts its picture back; a skipped one leaves the negative as it was.
    for (const size_t n : {size_t{1}, size_t{513}, size_t{514}, size_t{520}, size_t{561}}) {
        // The sample covers both ends of the required range, the first optional section, the gap
        // at 520 and picture 561. For the skin that stops at 513, pictures 514, 520 and 561 must
        // still be negatives while 1 and 513 are restored.
        const bool skipped = std::find(c.skipped.begin(), c.skipped.end(), n) != c.skipped.end();
        EXPECT_EQ(pictureBytes(s.flash, n), pictureBytes(skipped ? s.inverted : s.original, n))
            << c.name << ", picture " << n;
    }
    ASSERT_TRUE(out.crc.result.has_value());
    // Reads the file again, because the stored CRC has to fit the dump as it now is, a mix of
    // restored and inverted pictures when sections were skipped.
    EXPECT_TRUE(CheckCrc(FullFlash(s.flash, FlashAccess::ReadOnly)).matches);
}

const std::string kDoesNotMatch = "does not match a picture of this flash";

// Section 520 is optional, so leaving it out is fine, but once present its DATA and OFFSET have to
// convert and the offset has to match a picture. Section 513 is the last required one, and its
// absence is an error even though everything after it is optional.
std::vector<S35Case> s35Cases() {
    return {S35Case{"the skin as users have it, sections 1 to 513",
                    [](std::string t) { return withoutSections(std::move(t), 514, 564); },
                    numbers(514, 564),
                    {}},
            S35Case{"a gap among the optional sections",
                    [](std::string t) { return withoutSection(t, "520_wbmp"); },
                    {520},
                    {}},
            S35Case{"every section", [](std::string t) { return t; }, {}, {}},
            S35Case{"section 513 missing",
                    [](std::string t) { return withoutSection(t, "513_wbmp"); },
                    {},
                    {"513_wbmp", "the section is missing"}},
            S35Case{"section 520 with DATA that does not convert",
                    [](std::string t) { return withValue(t, "520_wbmp", "DATA", "0G"); },
                    {},
                    {"520_wbmp", "key DATA", "'0G' is not a valid integer value"}},
            S35Case{"section 520 with an OFFSET that does not convert",
                    [](std::string t) { return withValue(t, "520_wbmp", "OFFSET", "-1"); },
                    {},
                    {"520_wbmp", "key OFFSET", "'-1' is not a valid integer value"}},
            S35Case{"section 520 on no picture",
                    [](std::string t) { return withValue(t, "520_wbmp", "OFFSET", "00000001"); },
                    {},
                    {"Skin section 520_wbmp " + kDoesNotMatch}}};
}

INSTANTIATE_TEST_SUITE_P(Cases, S35Sections, testing::ValuesIn(s35Cases()), test::caseName<S35Case>);

// A skin of a layout-0 demo flash and a flash of the same model in layout 1, whose pictures have the
// same sizes at other offsets (inverted, so that what the insertion writes shows).
struct OtherLayout {
    TempDir dir;
    std::string skin = dir.file("layout0.skn");
    std::string flash;
    std::string inverted = dir.file("inverted.bin");
    // The skin is exported from a dump that is not used again. The dump under test is written
    // separately in layout 1, so the offsets in the skin are not those of its pictures.
    explicit OtherLayout(PhoneModel model) {
        const std::string source = writeDemo(dir, "layout0.bin", model);
        {
            const FullFlash f(source, FlashAccess::ReadOnly);
            ExportSkin(f, ReadPictureTable(f), skin, {});
        }
        flash = writeDemo(dir, "layout1.bin", model, 1);
        invertPictures(flash);
        test::writeFile(inverted, test::readFile(flash));
    }
};

class ByNumber : public testing::TestWithParam<PhoneModel> {};

// Placement by number takes the position from the flash's own table and uses the section number to
// find the entry. Section 12 therefore goes to picture 12 wherever it lies, provided the sizes
// agree.
TEST_P(ByNumber, CarriesASkinToPicturesOfTheSameSizeElsewhere) {
    OtherLayout o(GetParam());
    const std::vector<uint8_t> before = test::readFile(o.flash);
    // By offset the same skin has to fail, with an error type of its own, and leave the dump as it
    // was for the runs that follow.
    EXPECT_THROW(insert(o.flash, o.skin, SkinPlacement::ByOffset), SkinPlacementError);
    EXPECT_FALSE(comparePictureSets(readPictureSet(o.flash), readPictureSet(o.skin)).empty());

    const InsertOutcome dry = insert(o.flash, o.skin, SkinPlacement::ByNumber, true);
    EXPECT_EQ(test::readFile(o.flash), before);
    const InsertOutcome out = insert(o.flash, o.skin, SkinPlacement::ByNumber);
    EXPECT_EQ(out.kind, std::nullopt);
    EXPECT_TRUE(out.skipped.empty());
    EXPECT_EQ(out.sectionsPastEnd, kDemoBlankEntries);
    // Each planned write counts as a written picture here, because the inversion made every
    // picture in the file differ from the skin.
    EXPECT_EQ(out.picturesWritten, dry.writes.size());
    EXPECT_TRUE(comparePictureSets(readPictureSet(o.flash), readPictureSet(o.skin)).empty());
    EXPECT_TRUE(CheckCrc(FullFlash(o.flash, FlashAccess::ReadOnly)).matches);

    // Nothing but the pictures and the stored CRC changed.
    std::vector<bool> planned(before.size());
    const PictureTable table = tableOf(o.flash);
    for (const PictureEntry& e : table.entries())
        if (e.fitsInFile(before.size()))
            std::fill_n(planned.begin() + e.FileOffset(), e.PackedSize(), true);
    // The insertion may also change the four bytes of the stored CRC, so they are marked with the
    // pictures.
    std::fill_n(planned.begin() + kStoredCrcOffset, 4, true);
    const std::vector<uint8_t> after = test::readFile(o.flash);
    size_t outside = 0;
    // Adds 1 for each byte that changed outside the marked places, so a failure prints one number
    // instead of one line per byte.
    for (size_t i = 0; i < after.size(); ++i)
        outside += !planned[i] && after[i] != before[i];
    EXPECT_EQ(outside, 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, ByNumber, testing::Values(PhoneModel::C3I, PhoneModel::S35),
                         [](const testing::TestParamInfo<PhoneModel>& model) {
                             return hardIdOf(model.param);
                         });

// Two hex digits that differ from the size given.
const char* otherSize(uint8_t size) {
    return size == 0xFE ? "FD" : "FE";
}

// By number, a section that cannot be matched to its picture is skipped with a reason and the
// others still go in. The edits cover each reason: another size, no section, and a size that does
// not convert or is absent.
TEST(ByNumberSkips, SectionsOfAnotherSizeOrMissingAreListedAndTheirPicturesKept) {
    OtherLayout o(PhoneModel::C3I);
    const PictureTable table = tableOf(o.flash);
    std::string text = test::readText(o.skin);
    text = withValue(text, "12_wbmp", "WIDTH", otherSize(table.at(11).Width));
    text = withValue(text, "40_wbmp", "HEIGHT", otherSize(table.at(39).Height));
    text = withoutSection(text, "30_wbmp");
    text = withValue(text, "50_wbmp", "OFFSET", "not read"); // by number, OFFSET plays no part
    // A size that does not convert is no size to match: the section is left out, with why.
    text = withValue(text, "300_wbmp", "WIDTH", "6 5");
    text = withValue(text, "301_wbmp", "HEIGHT", nullptr);
    test::writeText(o.skin, text);

    const InsertOutcome dry = insert(o.flash, o.skin, SkinPlacement::ByNumber, true);
    const InsertOutcome out = insert(o.flash, o.skin, SkinPlacement::ByNumber);
    EXPECT_EQ(out.kind, std::nullopt);
    // The list follows the section numbers, not the order of the edits or the kind of reason.
    // Section 50 is not in it although its OFFSET is no number.
    ASSERT_EQ(sectionsOf(out.skipped), (std::vector<size_t>{12, 30, 40, 300, 301}));
    EXPECT_EQ(sectionsOf(dry.skipped), sectionsOf(out.skipped));
    const SkinSkip& wide = out.skipped[0];
    EXPECT_EQ(wide.why, SkinSkip::Why::OtherSize);
    // The number behind the text otherSize() chose: FE, or FD if the picture is FE wide already.
    EXPECT_EQ(wide.skinWidth, uint32_t{table.at(11).Width == 0xFE ? 0xFDu : 0xFEu});
    EXPECT_EQ(wide.skinHeight, table.at(11).Height);
    EXPECT_EQ(wide.flashWidth, table.at(11).Width);
    EXPECT_EQ(wide.flashHeight, table.at(11).Height);
    EXPECT_EQ(out.skipped[1].why, SkinSkip::Why::NotInSkin);
    EXPECT_EQ(out.skipped[2].why, SkinSkip::Why::OtherSize);
    // The first member is the position in the skipped list, where 3 and 4 are sections 300 and
    // 301.
    for (const auto& [at, mention] :
         {std::pair{3, "section 300_wbmp, key WIDTH: '6 5' is not a valid integer value"},
          std::pair{4, "section 301_wbmp, key HEIGHT: '' is not a valid integer value"}}) {
        EXPECT_EQ(out.skipped[at].why, SkinSkip::Why::SizeUnreadable);
        EXPECT_NE(out.skipped[at].reason.find(mention), std::string::npos) << out.skipped[at].reason;
        EXPECT_NE(out.skipped[at].reason.find(o.skin), std::string::npos) << out.skipped[at].reason;
    }

    // The dry run plans exactly the writes the real run makes.
    ASSERT_EQ(dry.writes.size(), out.writes.size());
    for (size_t i = 0; i < out.writes.size(); ++i) {
        EXPECT_EQ(dry.writes[i].section, out.writes[i].section);
        EXPECT_EQ(dry.writes[i].offset, out.writes[i].offset);
        // The offset has to be the one in the flash's table, not the one written in the skin,
        // which belongs to the other layout.
        EXPECT_EQ(dry.writes[i].offset, table.at(out.writes[i].section - 1).FileOffset());
    }
    for (const size_t n : {size_t{12}, size_t{30}, size_t{40}, size_t{300}, size_t{301}})
        EXPECT_EQ(pictureBytes(o.flash, n), pictureBytes(o.inverted, n)) << "picture " << n;
    // Picture 50 went in despite its unreadable OFFSET. The comparison is with the bytes in the
    // skin, since the flash held negatives before.
    const PictureSet skin = readPictureSet(o.skin);
    for (const size_t n : {size_t{1}, size_t{50}, size_t{510}})
        EXPECT_EQ(pictureBytes(o.flash, n), skin.pictures[n - 1].packed) << "picture " << n;
}

// Damage that stops the whole insertion even by number, as opposed to the mismatches that only
// skip a section.
struct ByNumberDamage {
    const char* name;
    std::function<std::string(std::string)> edit;
    std::vector<std::string> mention;
};
void PrintTo(const ByNumberDamage& c, std::ostream* os) {
    *os << c.name;
}

class ByNumberRefusal : public testing::TestWithParam<ByNumberDamage> {};

TEST_P(ByNumberRefusal, StopsBeforeAnyByteIsWritten) {
    const ByNumberDamage& c = GetParam();
    OtherLayout o(PhoneModel::C3I);
    test::writeText(o.skin, c.edit(test::readText(o.skin)));
    const std::vector<uint8_t> before = test::readFile(o.flash);
    test::expectErrorMentioning(
        c.name, [&] { insert(o.flash, o.skin, SkinPlacement::ByNumber); }, c.mention);
    EXPECT_EQ(test::readFile(o.flash), before) << c.name;
}

std::vector<ByNumberDamage> byNumberDamages() {
    return {ByNumberDamage{"DATA longer than the picture",
                           [](std::string t) {
                               // Two digits add one byte. WIDTH and HEIGHT still agree with the
                               // picture, so the section is not skipped for its size and the
                               // excess is an error.
                               const std::string data = IniDocument::parse(t).value("12_wbmp", "DATA") + "00";
                               return withValue(t, "12_wbmp", "DATA", data.c_str());
                           },
                           {"Skin section 12_wbmp does not fit picture 12_wbmp of this flash"}},
            ByNumberDamage{"bad DATA in a section of another size",
                           [](std::string t) {
                               // The other width alone would only skip section 12. Its DATA is
                               // still converted, so text that is not hex stops the run even in a
                               // section that would be left out.
                               return withValue(withValue(t, "12_wbmp", "WIDTH", "FE"), "12_wbmp", "DATA",
                                                "ZZ");
                           },
                           {"12_wbmp", "key DATA", "'ZZ' is not a valid integer value"}}};
}

INSTANTIATE_TEST_SUITE_P(Cases, ByNumberRefusal, testing::ValuesIn(byNumberDamages()),
                         test::caseName<ByNumberDamage>);

TEST(ByNumberRefusal, ASkinOfTheOtherModelIsRefusedAsBefore) {
    OtherLayout o(PhoneModel::C3I);
    TempDir dir;
    const std::string s35 = writeDemo(dir, "s35.bin", PhoneModel::S35, 1);
    const uint64_t before = test::fileHash(s35);
    WriteSession session(s35);
    const FullFlash& flash = session.flash();
    const InsertOutcome out = InsertSkin(session, ReadPictureTable(flash),
                                         {.header = ReadSkinHeader(o.skin),
                                          .skinPath = o.skin,
                                          .autoCrc = false,
                                          .placement = SkinPlacement::ByNumber}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass});
    EXPECT_EQ(out.kind, ErrorKind::Refused);
    EXPECT_EQ(out.messages, std::vector<std::string>{kSkinRefusedMessage});
    EXPECT_EQ(test::fileHash(s35), before);
}

} // namespace
} // namespace x35
