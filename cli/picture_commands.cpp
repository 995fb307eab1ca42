#include "pictures/picture_commands.h"
#include "base/hex_text.h"
#include "cli/cli_common.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "pictures/dither.h"
#include "pictures/gallery.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x35::cli {

namespace {

struct Options {
    std::string flash;
    std::vector<std::string> args;
    std::string all;
    std::string format;
    bool noCrc = false;
    int threshold = -1;
    bool dither = false;
    bool invert = false;
    bool noJournal = false;
    int scale = kDefaultGalleryScale;
    int columns = 0;
};

size_t pictureIndex(const std::string& text, const PictureTable& table) {
    size_t k = 0;
    if (!parsePictureName(text, table.size(), k))
        throw Failure(kUsage, "'" + text + "' names no picture of this flash: give a number from 1 to " +
                                  std::to_string(table.size()) + " or a name like 12_wbmp");
    return k;
}

// --threshold and --dither exclude each other on the command line, so at most one is set here.
ConversionRule conversionRule(const Options& o) {
    ConversionRule rule;
    if (o.dither)
        rule.kind = ConversionRule::Kind::Dither;
    else if (o.threshold >= 0)
        rule = {ConversionRule::Kind::Threshold, o.threshold, false};
    rule.invert = o.invert;
    return rule;
}

std::string sizeText(int w, int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

std::string formatName(PictureFormat f) {
    return f == PictureFormat::Png ? "PNG" : "BMP";
}

void requireNoAll(const Options& o, const char* what) {
    if (!o.all.empty())
        throw Failure(kUsage, std::string("--all DIR replaces ") + what + "; give one or the other");
}

PictureFormat formatOf(const Options& o, const std::string& out) {
    if (!o.format.empty())
        return o.format == "png" ? PictureFormat::Png : PictureFormat::Bmp;
    return out == "-" ? PictureFormat::Bmp : formatForPath(out);
}

void runExport(const Options& o) {
    if (o.all.empty() && o.args.size() != 2)
        throw Failure(kUsage, "export needs FLASH PICTURE OUT, or FLASH --all DIR");
    if (!o.all.empty() && !o.args.empty())
        requireNoAll(o, "PICTURE OUT");

    const FullFlash flash = openFlash(o.flash, true, FlashAccess::ReadOnly);
    const PictureTable table = ReadPictureTable(flash);
    if (o.all.empty()) {
        const size_t k = pictureIndex(o.args[0], table);
        const std::string& out = o.args[1];
        const PictureEntry& e = table.at(k);
        const PictureFormat format = formatOf(o, out);
        ExportPicture(flash, e, pictureName(k), out, format);
        // With the picture on standard output, the report goes to stderr.
        std::fprintf(reportStreamFor(out), "Changed: wrote %s (%s, %s, %s); the flash was not changed.\n",
                     outputName(out).c_str(), pictureName(k).c_str(),
                     sizeText(static_cast<int>(e.PaddedWidth()), e.Height).c_str(),
                     formatName(format).c_str());
        return;
    }
    const PictureFormat format = o.format == "png" ? PictureFormat::Png : PictureFormat::Bmp;
    ExportSummary summary;
    {
        ProgressBar bar("Exporting");
        summary = ExportAllPictures(flash, table, o.all, format,
                                    [&](size_t done, size_t total) { bar.update(done, total); });
    }
    for (const std::string& why : summary.skipped)
        std::printf("Skipped %s\n", why.c_str());
    std::printf("Changed: wrote %zu %s files to %s (%zu pictures skipped); the flash was not changed.\n",
                summary.written, formatName(format).c_str(), o.all.c_str(), summary.skipped.size());
}

void runImportOne(const Options& o, FullFlash& flash, const PictureTable& table) {
    CommitGuard guard("import", {.journal = !o.noJournal});
    const size_t k = pictureIndex(o.args[0], table);
    const std::string& in = o.args[1];
    const PictureEntry& e = table.at(k);
    const Picture loaded = LoadPictureFile(in);
    const SourcePicture source = PadSourcePicture(ConvertPicture(loaded, conversionRule(o)));
    // The flash view a list click would show: the entry's padded width and height.
    ImportOutcome r = ImportPicture(flash, &e, source.picture, static_cast<int>(e.PaddedWidth()), e.Height,
                                    !o.noCrc, commandLineSettings(guard));
    if (r.kind != OutcomeKind::Done && r.bytesWritten == 0) {
        std::printf("Changed: nothing was written to %s; %s.\n", pictureName(k).c_str(),
                    crcSummary(r.crc).c_str());
        if (r.kind == OutcomeKind::Refused)
            r.detail = quoted(in) + " is " + sizeText(loaded.width, loaded.height) + " (padded " +
                       sizeText(source.picture.width, source.picture.height) + "), " + pictureName(k) +
                       " is " + sizeText(static_cast<int>(e.PaddedWidth()), e.Height) + ": " +
                       r.messages.front();
        else
            r.detail = pictureName(k) + ": " + r.messages.front();
        endWith(r, staleCrcNote(flash));
    }
    std::printf("Changed: wrote %s (%zu bytes at %s) from %s; %s%s.\n", pictureName(k).c_str(),
                r.bytesWritten, offsetText(e.FileOffset()).c_str(), in.c_str(), crcSummary(r.crc).c_str(),
                journalNote(guard).c_str());
    if (r.kind != OutcomeKind::Done)
        endWith(r);
}

void runImportAll(const Options& o, FullFlash& flash, const PictureTable& table) {
    CommitGuard guard("import --all", {.journal = !o.noJournal});
    BatchImportOutcome r;
    {
        ProgressBar bar("Checking");
        r = ImportAllPictures(
            flash, table, o.all, !o.noCrc, conversionRule(o),
            [&](size_t done, size_t total) { bar.update(done, total); }, commandLineSettings(guard));
    }
    if (r.kind != OutcomeKind::Done && r.crc.state == CrcStep::State::NotReached) {
        for (const std::string& f : r.failures)
            std::fprintf(stderr, "x35skin-cli: %s\n", f.c_str());
        std::printf("Changed: nothing was written.\n");
        endWith(r, staleCrcNote(flash));
    }
    std::printf("Changed: %zu of %zu pictures differed and were written (%zu bytes); %s%s.\n",
                r.picturesChanged, r.filesFound, r.bytesWritten, crcSummary(r.crc).c_str(),
                journalNote(guard).c_str());
    if (r.kind != OutcomeKind::Done)
        endWith(r);
}

void runImport(const Options& o) {
    if (o.all.empty() && o.args.size() != 2)
        throw Failure(kUsage, "import needs FLASH PICTURE IN, or FLASH --all DIR");
    if (!o.all.empty() && !o.args.empty())
        requireNoAll(o, "PICTURE IN");
    if (!o.format.empty())
        throw Failure(kUsage, "--format goes with export; import reads BMP and PNG by their content");
    FullFlash flash = openFlash(o.flash, true, FlashAccess::ReadWrite);
    const PictureTable table = ReadPictureTable(flash);
    if (o.all.empty())
        runImportOne(o, flash, table);
    else
        runImportAll(o, flash, table);
}

void runGallery(const Options& o) {
    if (o.args.size() != 1)
        throw Failure(kUsage, "gallery needs FLASH OUT.png");
    const std::string& out = o.args[0];
    if (out != "-" && formatForPath(out) != PictureFormat::Png)
        throw Failure(kUsage, "the gallery is written as PNG; give OUT a name ending in .png (or -), not '" +
                                  out + "'");
    const FullFlash flash = openFlash(o.flash, true, FlashAccess::ReadOnly);
    const PictureTable table = ReadPictureTable(flash);
    const std::vector<SheetCell> cells = GalleryCells(flash, table);
    const SheetOptions options{o.scale, o.columns};
    if (const std::string why = sheetOptionsProblem(cells, options); !why.empty())
        throw Failure(kUsage, why);
    // Standard output takes one page; a gallery that needs more goes to files.
    if (out == "-") {
        const size_t pages = LayoutSheet(cells, options).pages.size();
        if (pages > 1)
            throw Failure(kUsage, "the gallery takes " + std::to_string(pages) +
                                      " pages and standard output holds one; give OUT a file name");
    }
    OutputOptions output = flash.outputOptions();
    output.dashIsStdout = true;
    const SheetOutcome sheet =
        WriteSheet(cells, options, out, [&output](const std::string& path, std::span<const uint8_t> bytes) {
            SavePictureBytes(path, bytes, output);
        });
    std::string pages;
    int widest = 0, tallest = 0;
    for (size_t p = 0; p < sheet.paths.size(); ++p) {
        pages += (p == 0 ? "" : ", ") + outputName(sheet.paths[p]);
        widest = std::max(widest, sheet.layout.pages[p].width);
        tallest = std::max(tallest, sheet.layout.pages[p].height);
    }
    std::fprintf(
        reportStreamFor(out),
        "Changed: wrote %s (%zu pictures at %dx in %d columns, %zu %s of at most %s); the flash was not "
        "changed.\n",
        pages.c_str(), table.size(), o.scale, sheet.layout.columns, sheet.paths.size(),
        sheet.paths.size() == 1 ? "page" : "pages", sizeText(widest, tallest).c_str());
}

} // namespace

void addPictureCommands(CLI::App& app) {
    auto o = std::make_shared<Options>();

    CLI::App* ex = app.add_subcommand("export", "Write one picture, or all of them, to BMP (or PNG) files");
    ex->add_option("FLASH", o->flash, "Full-flash dump (.bin)")->required();
    ex->add_option("PICTURE_OUT", o->args,
                   "PICTURE (12 or 12_wbmp) and OUT (.png writes PNG, else BMP; - is standard output)");
    ex->add_option("--all", o->all, "Write every picture as DIR/<n>_wbmp.bmp (or .png)");
    ex->add_option("--format", o->format, "bmp or png (default: from OUT's name; bmp with --all or OUT -)")
        ->check(CLI::IsMember({"bmp", "png"}));
    ex->callback([o] { runExport(*o); });

    CLI::App* im = app.add_subcommand(
        "import", "Write a BMP/PNG picture (or a folder of them) over the flash's pictures");
    im->add_option("FLASH", o->flash, "Full-flash dump (.bin)")->required();
    im->add_option("PICTURE_IN", o->args,
                   "PICTURE (12 or 12_wbmp) and IN (.bmp or .png; - is standard input)");
    im->add_option("--all", o->all, "Write every DIR/<n>_wbmp.bmp (or .png) that exists, after checking all");
    im->add_flag("--no-crc", o->noCrc, "Leave the CRC as it is (AutoCRC off)");
    CLI::Option* threshold = im->add_option("--threshold", o->threshold,
                                            "A pixel whose luminance is below N (0-255) counts as black; "
                                            "without it (or --dither) only pure black does")
                                 ->check(CLI::Range(0, 255));
    im->add_flag("--dither", o->dither,
                 "Floyd-Steinberg dithering on luminance (serpentine rows) instead of a threshold, "
                 "for photos and grey or anti-aliased art")
        ->excludes(threshold);
    addNoJournalFlag(im, o->noJournal);
    im->add_flag("--invert", o->invert,
                 "Swap black and white after the conversion, for pictures drawn white on black");
    im->callback([o] { runImport(*o); });

    CLI::App* ga = app.add_subcommand("gallery", "Draw all pictures with their names on PNG contact sheets "
                                                 "(OUT.png, OUT-2.png, ... as many as it takes)");
    ga->add_option("FLASH", o->flash, "Full-flash dump (.bin)")->required();
    ga->add_option("OUT", o->args, "PNG file to write (- is standard output)")->required();
    ga->add_option("--scale", o->scale, "Draw each picture K times as large (default 2)")
        ->check(CLI::Range(1, kMaxGalleryScale));
    ga->add_option("--columns", o->columns, "Pictures per row (default: about 1200 pixels per scale)")
        ->check(CLI::Range(1, kMaxSheetSide));
    ga->callback([o] { runGallery(*o); });
}

} // namespace x35::cli
