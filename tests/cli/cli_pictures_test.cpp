#include "base/hex_text.h"
#include "flash/crc_pass.h"
#include "pictures/picture_file.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

std::string lastLine(const std::string& out) {
    std::string s = out;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    const size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

// One line on stderr, and the exit code.
void expectError(const test::CliRun& r, int code, const std::string& part) {
    EXPECT_EQ(r.exitCode, code) << r.err;
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(CliPictures, ExportAndImportRoundTripOnBothModels) {
    for (const auto& [model, count] : {std::pair{"c3i", 513}, std::pair{"s35", 564}}) {
        TempDir dir;
        const std::string flash = dir.file("f.bin");
        ASSERT_EQ(runCli({"demo", flash, "--model", model}).exitCode, 0);
        const uint64_t before = test::fileHash(flash);

        const test::CliRun one = runCli({"export", flash, "1", dir.file("a.bmp")});
        ASSERT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(lastLine(one.out).rfind("Changed: wrote ", 0), 0u) << one.out;
        const QImage bmp(QString::fromStdString(dir.file("a.bmp")));
        EXPECT_EQ(bmp.width(), 104);
        EXPECT_EQ(bmp.height(), 80);
        EXPECT_EQ(bmp.depth(), 1);
        ASSERT_EQ(runCli({"export", flash, "1_wbmp", dir.file("a.PNG")}).exitCode, 0);
        EXPECT_EQ(LoadPictureFile(dir.file("a.PNG")), LoadPictureFile(dir.file("a.bmp")));

        for (const char* format : {"bmp", "png"}) {
            const std::string folder = dir.file(format);
            std::filesystem::create_directory(folder);
            const test::CliRun all = runCli({"export", flash, "--all", folder, "--format", format});
            ASSERT_EQ(all.exitCode, 0) << all.err;
            EXPECT_TRUE(all.err.empty()) << "no progress bar when stderr is not a terminal: " << all.err;
            EXPECT_TRUE(test::fileExists(folder + "/" + std::to_string(count - 3) + "_wbmp." + format));
            const test::CliRun back = runCli({"import", flash, "--all", folder});
            ASSERT_EQ(back.exitCode, 0) << back.err;
            EXPECT_EQ(lastLine(back.out).rfind("Changed: nothing; ", 0), 0u) << back.out;
            EXPECT_EQ(test::fileHash(flash), before);
        }

        const test::CliRun in = runCli({"import", flash, "5", dir.file("a.bmp")});
        ASSERT_EQ(in.exitCode, 0) << in.err;
        EXPECT_NE(lastLine(in.out).find("Changed: 1 picture (1040 bytes) and the CRC; 5_wbmp at "),
                  std::string::npos)
            << in.out;
        EXPECT_NE(lastLine(in.out).find("the CRC becomes "), std::string::npos) << in.out;
        EXPECT_EQ(runCli({"crc", flash}).exitCode, 0);
    }
}

TEST(CliPictures, ImportRefusalsAndErrorsAreOneLine) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    SaveBmp(Picture::filled(104, 80, kBlack), dir.file("big.bmp"));
    test::writeText(dir.file("junk.bmp"), "junk");
    test::patchFile(flash, kStoredCrcOffset, {0, 0, 0, 0});
    const uint64_t stale = test::fileHash(flash);

    const test::CliRun noCrc = runCli({"import", flash, "2", dir.file("big.bmp"), "--no-crc"});
    expectError(noCrc, 1, "Sorry! Size of Import Image Is not compatible with selected Internal Image");
    EXPECT_NE(lastLine(noCrc.out).find("Changed: nothing of 2_wbmp; "), std::string::npos) << noCrc.out;
    EXPECT_EQ(test::fileHash(flash), stale);

    // With AutoCRC on the refusal writes nothing either, and points at the stale pair.
    const test::CliRun withCrc = runCli({"import", flash, "2", dir.file("big.bmp")});
    expectError(withCrc, 1, "Sorry!");
    EXPECT_NE(withCrc.err.find("the stored CRC is stale; x35skin-cli crc --fix " + flash + " corrects it"),
              std::string::npos)
        << withCrc.err;
    EXPECT_NE(lastLine(withCrc.out).find("the CRC stays as it is."), std::string::npos) << withCrc.out;
    EXPECT_EQ(test::fileHash(flash), stale);
    const uint64_t fixed = stale;

    expectError(runCli({"import", flash, "0", dir.file("big.bmp")}), 2, "names no picture");
    expectError(runCli({"import", flash, "514_wbmp", dir.file("big.bmp")}), 2, "names no picture");
    expectError(runCli({"import", flash, "1", dir.file("big.bmp"), "--threshold", "256"}), 2, "threshold");
    expectError(runCli({"import", flash, "1"}), 2, "import needs");
    expectError(runCli({"import", flash, "1", dir.file("junk.bmp")}), 3, dir.file("junk.bmp"));
    expectError(runCli({"import", flash, "1", dir.file("none.bmp")}), 3, "no such file");
    expectError(runCli({"import", dir.file("missing.bin"), "1", dir.file("big.bmp")}), 3, "missing.bin");
    expectError(runCli({"import", flash, "513", dir.file("big.bmp")}), 1, "Sorry!");
    SaveBmp(Picture::filled(256, 255, kBlack), dir.file("huge.bmp"));
    expectError(runCli({"import", flash, "513", dir.file("huge.bmp")}), 3, "past the end of the file");
    expectError(runCli({"import", flash, "--all", dir.file("nowhere")}), 3, "nowhere");
    // A folder of other files has each of them named in a notice; an empty one has the refusal alone.
    std::filesystem::create_directory(dir.file("empty"));
    expectError(runCli({"import", flash, "--all", dir.file("empty")}), 3, "no picture files");
    expectError(runCli({"export", flash, "7", dir.file("x.bmp")}), 3, "no pixels");
    expectError(runCli({"export", flash, "1", dir.file("no/dir/x.bmp")}), 3, "no/dir/x.bmp");
    expectError(runCli({"export", flash, "1", flash}), 2, "is the flash being worked on");
    EXPECT_EQ(test::fileHash(flash), fixed);

    // An unsupported firmware version is refused before anything is read.
    const std::string old = test::makeDemoFlash(dir, "old.bin", PhoneModel::C3I, 0x15);
    expectError(runCli({"import", old, "1", dir.file("big.bmp")}), 3, "16 or later");
}

TEST(CliPictures, ImportAllListsEveryFailureAndWritesNothing) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    SaveBmp(Picture::filled(16, 16, kBlack), dir.file("2_wbmp.bmp"));
    test::writeText(dir.file("3_wbmp.bmp"), "junk");
    SaveBmp(Picture::filled(8, 1, kBlack), dir.file("4_wbmp.bmp")); // this one is fine
    const uint64_t before = test::fileHash(flash);
    const test::CliRun r = runCli({"import", flash, "--all", dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("2_wbmp: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3_wbmp: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 3 picture files failed the check; nothing was written"), std::string::npos)
        << r.err;
    EXPECT_EQ(test::fileHash(flash), before);

    std::filesystem::remove(dir.file("2_wbmp.bmp"));
    std::filesystem::remove(dir.file("3_wbmp.bmp"));
    const test::CliRun ok = runCli({"import", flash, "--all", dir.path(), "--no-crc"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(lastLine(ok.out), "Changed: 1 picture (1 byte); 1 picture file of " + dir.path() +
                                    " checked; the CRC stays as it is (--no-crc).");
    EXPECT_FALSE(CheckCrc(FullFlash(flash)).matches);
}

TEST(CliPictures, ThresholdIsOptIn) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    QImage grey(8, 8, QImage::Format_RGB32);
    grey.fill(QColor(60, 60, 60));
    ASSERT_TRUE(grey.save(QString::fromStdString(dir.file("g.bmp")), "BMP"));
    const std::string out = dir.file("out.bmp");
    ASSERT_EQ(runCli({"import", flash, "2", dir.file("g.bmp")}).exitCode, 0);
    ASSERT_EQ(runCli({"export", flash, "2", out}).exitCode, 0);
    EXPECT_EQ(LoadPictureFile(out), Picture::filled(8, 8, kWhite));
    ASSERT_EQ(runCli({"import", flash, "2", dir.file("g.bmp"), "--threshold", "61"}).exitCode, 0);
    ASSERT_EQ(runCli({"export", flash, "2", out}).exitCode, 0);
    EXPECT_EQ(LoadPictureFile(out), Picture::filled(8, 8, kBlack));
}

// A PNG with nothing but clear pixels goes in as white, and says so as a note; one clear pixel short of
// that, or with -q, nothing is said. Either way the command succeeds as before.
TEST(CliPictures, AFullyTransparentPngIsNoted) {
    struct Case {
        const char* name;
        int opaqueAlpha; // the alpha of the one pixel at (0, 0); every other pixel has alpha 0
        bool all, quiet, noted;
    };
    const Case cases[] = {
        {"all clear", 0, false, false, true},
        {"all clear, import --all", 0, true, false, true},
        {"all clear, quiet", 0, false, true, false},
        {"one pixel barely opaque", 1, false, false, false},
        {"one pixel barely opaque, import --all", 1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string flash = test::makeDemoFlash(dir);
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(qRgba(0, 0, 0, 0));
        image.setPixel(0, 0, qRgba(0, 0, 0, c.opaqueAlpha));
        const std::string png = dir.file("2_wbmp.png");
        ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
        std::vector<std::string> args = {"import", flash};
        if (c.all)
            args.insert(args.end(), {"--all", dir.path()});
        else
            args.insert(args.end(), {"2", png});
        if (c.quiet)
            args.push_back("-q");
        const test::CliRun r = runCli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string note =
            "x35skin-cli: note: " + quoted(png) + " is fully transparent; it is imported as white\n";
        EXPECT_EQ(r.err.find(note) != std::string::npos, c.noted) << r.err;
        EXPECT_EQ(r.err.find("transparent") != std::string::npos, c.noted) << r.err;
        ASSERT_EQ(runCli({"export", flash, "2", dir.file("out.bmp")}).exitCode, 0);
        EXPECT_EQ(LoadPictureFile(dir.file("out.bmp")), Picture::filled(8, 8, kWhite));
    }
}

// `-` is standard input for import and standard output for export: a picture piped from one dump into a
// copy of another makes the same bytes as going through a file.
TEST(CliPictures, DashPipesAPictureFromExportIntoImport) {
    TempDir dir;
    const std::string source = test::makeDemoFlash(dir, "source.bin");
    test::patchFile(source, 0xA0000, {0x12, 0x34});
    const std::string target = test::makeDemoFlash(dir, "target.bin");
    const std::string command = std::string(X35_CLI_PATH) + " export '" + source +
                                "' 1 - --format png -q | " + X35_CLI_PATH + " import '" + target +
                                "' 1 - > '" + dir.file("out.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(test::readText(dir.file("out.txt")).find("from standard input"), std::string::npos);
    const std::vector<uint8_t> a = test::readFile(source), b = test::readFile(target);
    EXPECT_TRUE(std::equal(a.begin() + 0xA0000, a.begin() + 0xA0000 + 1040, b.begin() + 0xA0000));
}

TEST(CliPictures, DitherAndInvert) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    const uint64_t before = test::fileHash(flash);
    // Picture 1 exported, imported inverted, exported and imported inverted again: the dump it came from.
    const std::string out = dir.file("1.bmp"), back = dir.file("back.bmp");
    ASSERT_EQ(runCli({"export", flash, "1", out}).exitCode, 0);
    const test::CliRun inverted = runCli({"import", flash, "1", out, "--invert", "--no-crc"});
    ASSERT_EQ(inverted.exitCode, 0) << inverted.err;
    ASSERT_EQ(runCli({"export", flash, "1", back}).exitCode, 0);
    const Picture original = LoadPictureFile(out), negative = LoadPictureFile(back);
    ASSERT_EQ(negative.pixels.size(), original.pixels.size());
    for (size_t i = 0; i < original.pixels.size(); ++i)
        ASSERT_NE(negative.pixels[i], original.pixels[i]) << i;
    ASSERT_EQ(runCli({"import", flash, "1", back, "--invert", "--no-crc"}).exitCode, 0);
    EXPECT_EQ(test::fileHash(flash), before);

    // A mid grey dithers to about half black, where the window's rule makes it all white.
    QImage mid(104, 80, QImage::Format_RGB32);
    mid.fill(QColor(128, 128, 128));
    ASSERT_TRUE(mid.save(QString::fromStdString(dir.file("mid.png")), "PNG"));
    ASSERT_EQ(runCli({"import", flash, "1", dir.file("mid.png"), "--dither"}).exitCode, 0);
    ASSERT_EQ(runCli({"export", flash, "1", out}).exitCode, 0);
    const Picture dithered = LoadPictureFile(out);
    const auto black = std::count(dithered.pixels.begin(), dithered.pixels.end(), kBlack);
    EXPECT_NEAR(static_cast<double>(black) / static_cast<double>(dithered.pixels.size()), 0.5, 0.05);

    const std::string folder = dir.file("pics");
    std::filesystem::create_directory(folder);
    const uint64_t dithered1 = test::fileHash(flash);
    for (const auto& args :
         {std::vector<std::string>{"import", flash, "1", out, "--dither", "--threshold", "9"},
          {"import", flash, "--all", folder, "--threshold", "9", "--dither"}})
        expectError(runCli(args), 2, "--dither");
    EXPECT_EQ(test::fileHash(flash), dithered1);
}

TEST(CliPictures, GalleryPagesAreNamedAndUsageIsChecked) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir, "s.bin", PhoneModel::S35);
    const test::CliRun r = runCli({"gallery", flash, dir.file("g.png"), "--scale", "1", "--columns", "10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lastLine(r.out).rfind(
                  "Changed: wrote " + dir.file("g.png") + " (564 pictures at 1x in 10 columns, 1 page", 0),
              0u)
        << r.out;
    const QImage sheet(QString::fromStdString(dir.file("g.png")));
    EXPECT_EQ(sheet.width(), 6 + 10 * (256 + 2 + 6)); // the widest picture, 255 x 1, and its frame margin
    EXPECT_EQ(sheet.colorCount(), 4);
    const std::string before = test::readText(dir.file("g.png"));
    for (const auto& args : {std::vector<std::string>{"gallery", flash, dir.file("g.bmp")},
                             {"gallery", flash, dir.file("g.png"), "--scale", "0"},
                             {"gallery", flash, dir.file("g.png"), "--columns", "0"},
                             {"gallery", flash, dir.file("g.png"), "--scale", "8", "--columns", "8"}})
        expectError(runCli(args), 2, args.size() > 5 ? "at most 7 fit" : args.size() > 3 ? args[3] : ".png");
    EXPECT_EQ(test::readText(dir.file("g.png")), before);
    EXPECT_FALSE(test::fileExists(dir.file("g-2.png")));
}

// The heaviest gallery: every one of an S35 flash's 564 entries 255 x 255.
TEST(CliPictures, GalleryOfTheLargestPicturesOpensInImageMagick) {
    TempDir dir;
    const std::string flash = dir.file("big.bin");
    WriteDemoFlash(flash, {.model = PhoneModel::S35, .largestPictures = true}, ExistingFile::Replace);
    const test::CliRun r = runCli({"gallery", flash, dir.file("g.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(lastLine(r.out).find("564 pictures at 2x in 4 columns, 5 pages"), std::string::npos) << r.out;
    std::vector<std::string> pages{dir.file("g.png")};
    for (int p = 2; p <= 5; ++p)
        pages.push_back(dir.file("g-" + std::to_string(p) + ".png"));
    for (const std::string& page : pages)
        EXPECT_NE(lastLine(r.out).find(page), std::string::npos) << page;
    EXPECT_FALSE(test::fileExists(dir.file("g-6.png")));
    // What identify says goes to a file of the test's own, as every output of a test does.
    const std::string said = dir.file("identify.txt");
    if (std::system(("command -v identify >" + said + " 2>&1").c_str()) != 0)
        GTEST_SKIP() << "ImageMagick's identify is not installed; the pages were not shown to it";
    for (const std::string& page : pages) {
        const std::string command = "identify -regard-warnings " + page + " >" + said;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

} // namespace
} // namespace x35
