#include "pictures/picture_commands.h"
#include "base/hex_text.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "cli/sheet_output.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "pictures/dither.h"
#include "pictures/gallery.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_file.h"
#include "flash/journal_place.h"

#include <algorithm>
#include <cctype>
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
    bool quiet = false;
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

// A picture goes out as BMP or PNG only; a file name that promises anything else (a.jpg) would hold a
// file of another format, so it needs --format to say which one is meant. A device or a FIFO has no
// format in its name, and a name of the dump itself gets the file layer's refusal, which says more.
PictureFormat formatOf(const Options& o, const std::string& out, const FullFlash& flash) {
    if (!o.format.empty())
        return o.format == "png" ? PictureFormat::Png : PictureFormat::Bmp;
    if (out == "-")
        return PictureFormat::Bmp;
    if (!isOtherThanRegularFile(out) && protectedFileAt(out, outputsClearOf(flash)) == nullptr &&
        !hasExtension(out, ".bmp") && !hasExtension(out, ".png"))
        throw Failure(kUsage, out + ": pictures are written as .bmp or .png; use --format to choose");
    return formatForPath(out);
}

void runExport(const Options& o) {
    const Reporter report(o.quiet);
    if (o.all.empty() && o.args.size() != 2)
        throw Failure(kUsage, "export needs FLASH PICTURE OUT, or FLASH --all DIR");
    if (!o.all.empty() && !o.args.empty())
        requireNoAll(o, "PICTURE OUT");

    const FullFlash flash = openFlash(o.flash, true);
    const PictureTable table = ReadPictureTable(flash);
    if (o.all.empty()) {
        const size_t k = pictureIndex(o.args[0], table);
        const std::string& out = o.args[1];
        const PictureEntry& e = table.at(k);
        const PictureFormat format = formatOf(o, out, flash);
        ExportPicture(flash, e, pictureName(k), out, format);
        // With the picture on standard output, the report goes to stderr.
        report.changed(reportStreamFor(out), "Changed: wrote " + outputName(out) + " (" + pictureName(k) +
                                                 ", " +
                                                 sizeText(static_cast<int>(e.PaddedWidth()), e.Height) +
                                                 ", " + formatName(format) + "); the flash was not changed.");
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
        printLine(stdout, "Skipped " + why);
    report.changed(stdout,
                   formatted("Changed: wrote %zu %s files to %s (%zu pictures skipped); the flash was "
                             "not changed.",
                             summary.written, formatName(format).c_str(), o.all.c_str(),
                             summary.skipped.size()));
}

// The shades that became white, said once the picture is in (or refused), so that a user who wanted them
// dark knows which option keeps them.
void noteGreyPixels(const Reporter& report, const Options& o, size_t pixels, size_t files) {
    if (pixels == 0)
        return;
    const std::string where = files > 1 ? " in " + std::to_string(files) + " files" : "";
    // The rule drops those shades to white; --invert then makes them black, which is what the dump holds.
    const std::string hint = o.dither || o.threshold >= 0
                                 ? ""
                                 : std::string(" (only pure black ") +
                                       (o.invert ? "becomes white" : "stays black") +
                                       "; --threshold N or --dither keeps darker shades)";
    const char* became = o.invert ? "became black (white by the rule, then inverted)" : "became white";
    report.notice(std::to_string(pixels) + (pixels == 1 ? " pixel" : " pixels") + where +
                  " neither pure black nor pure white " + became + hint);
}

void runImportOne(const Options& o, const Reporter& report, WriteSession& session, const PictureTable& table) {
    FullFlash& flash = session.flash();
    const RecoveryOutcome& recovery = session.recovery();
    const size_t k = pictureIndex(o.args[0], table);
    const std::string& in = o.args[1];
    const PictureEntry& e = table.at(k);
    const Picture loaded = LoadPictureFile(in);
    size_t greyToWhite = 0;
    const SourcePicture source = PadSourcePicture(ConvertPicture(loaded, conversionRule(o), &greyToWhite));
    noteGreyPixels(report, o, greyToWhite, 1);
    // The flash view a list click would show: the entry's padded width and height.
    ImportOutcome r = committing(session, report, [&] {
        return ImportPicture(flash, &e, source.picture, static_cast<int>(e.PaddedWidth()), e.Height, !o.noCrc,
                             commandLineSettings(session, "import"), pictureName(k));
    });
    if (!r.done() && r.bytesWritten == 0) {
        report.changed(stdout, changedLine(recovery, "nothing was written to " + pictureName(k) + "; " +
                                                         crcSummary(r.crc) + "."));
        if (r.kind == ErrorKind::Refused)
            r.detail = quoted(in) + " is " + sizeText(loaded.width, loaded.height) + " (padded " +
                       sizeText(source.picture.width, source.picture.height) + "), " + pictureName(k) +
                       " is " + sizeText(static_cast<int>(e.PaddedWidth()), e.Height) + ": " +
                       r.messages.front();
        else
            r.detail = pictureName(k) + ": " + r.messages.front();
        endWith(r, staleCrcNote(flash));
    }
    if (r.done() && !r.wrote) {
        report.changed(stdout,
                       changedLine(recovery, "nothing; " + pictureName(k) + " holds these pixels already; " +
                                                 crcSummary(r.crc) + "."));
        return;
    }
    report.changed(
        stdout,
        changedLine(recovery, formatted("wrote %s (%zu bytes at %s) from %s; %s%s.", pictureName(k).c_str(),
                                        r.bytesWritten, offsetText(e.FileOffset()).c_str(),
                                        in == "-" ? "standard input" : in.c_str(), crcSummary(r.crc).c_str(),
                                        journalNote(session).c_str())));
    if (!r.done())
        endWith(r);
}

void runImportAll(const Options& o, const Reporter& report, WriteSession& session, const PictureTable& table) {
    FullFlash& flash = session.flash();
    const RecoveryOutcome& recovery = session.recovery();
    BatchImportOutcome r;
    {
        ProgressBar bar("Checking");
        r = committing(session, report, [&] {
            return ImportAllPictures(
                flash, table, o.all, !o.noCrc, conversionRule(o),
                [&](size_t done, size_t total) { bar.update(done, total); },
                commandLineSettings(session, "import --all"));
        });
    }
    noteGreyPixels(report, o, r.greyToWhite, r.filesWithGrey);
    if (!r.done() && r.crc.state == CrcStep::State::NotReached) {
        for (const std::string& f : r.failures)
            sayOnStderr(f);
        report.changed(stdout, changedLine(recovery, "nothing was written."));
        endWith(r, staleCrcNote(flash));
    }
    report.changed(stdout,
                   changedLine(recovery, formatted("%zu of %zu pictures differed and were written (%zu "
                                                   "bytes); %s%s.",
                                                   r.picturesChanged, r.filesFound, r.bytesWritten,
                                                   crcSummary(r.crc).c_str(), journalNote(session).c_str())));
    if (!r.done())
        endWith(r);
}

void runImport(const Options& o) {
    if (o.all.empty() && o.args.size() != 2)
        throw Failure(kUsage, "import needs FLASH PICTURE IN, or FLASH --all DIR");
    if (!o.all.empty() && !o.args.empty())
        requireNoAll(o, "PICTURE IN");
    if (!o.format.empty())
        throw Failure(kUsage, "--format goes with export; import reads BMP and PNG by their content");
    const Reporter report(o.quiet);
    const std::unique_ptr<WriteSession> session = openForWriting(o.flash, true, o.noJournal);
    const PutBackSaid putBackSaid(report, session->recovery());
    const PictureTable table = ReadPictureTable(session->flash());
    if (o.all.empty())
        runImportOne(o, report, *session, table);
    else
        runImportAll(o, report, *session, table);
}

// A dump's gallery reads each picture when its row is drawn; a skin's pictures are all in memory once it
// is read, which a skin of any size allows.
void runGallery(const Options& o) {
    if (o.args.size() != 1)
        throw Failure(kUsage, "gallery needs FLASH-OR-SKIN OUT.png");
    const std::string& out = o.args[0];
    requireSheetName(out, "the gallery");
    const SheetOptions options{o.scale, o.columns};
    std::string written;
    if (looksLikeSkin(o.flash)) {
        const PictureSet skin = readPictureSet(o.flash);
        // The skin itself is as precious as a dump: it is never the sheet.
        OutputOptions output;
        output.protect(o.flash, "the skin being drawn");
        written =
            writeSheetOutput(pictureSetCells(skin), options, out, output) + "; the skin was not changed.";
    } else {
        const FullFlash flash = openFlash(o.flash, true);
        const PictureTable table = ReadPictureTable(flash);
        written = writeSheetOutput(GalleryCells(flash, table), options, out, outputsClearOf(flash)) +
                  "; the flash was not changed.";
    }
    Reporter(o.quiet).changed(reportStreamFor(out), "Changed: " + written);
}

} // namespace

void addPictureCommands(CLI::App& app) {
    auto o = std::make_shared<Options>();

    CLI::App* ex = app.add_subcommand("export", "Write one picture, or all of them, to BMP (or PNG) files");
    ex->add_option("FLASH", o->flash, "Full-flash dump (.bin)")->required();
    ex->add_option("PICTURE_OUT", o->args,
                   "PICTURE (12 or 12_wbmp) and OUT (.png writes PNG, else BMP; - is standard output)");
    ex->add_option("--all", o->all, "Write every picture as DIR/<n>_wbmp.bmp (or .png)");
    ex->add_option("--format", o->format,
                   "bmp or png (default: from OUT's name, which must end in .bmp or .png; bmp with --all "
                   "or OUT -)")
        ->check(CLI::IsMember({"bmp", "png"}));
    addQuietFlag(*ex, o->quiet);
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
    addQuietFlag(*im, o->quiet);
    im->callback([o] { runImport(*o); });

    CLI::App* ga =
        app.add_subcommand("gallery", "Draw all pictures of a dump or a skin with their names on PNG "
                                      "contact sheets (OUT.png, OUT-2.png, ... as many as it takes)");
    ga->add_option("FLASH", o->flash, "Full-flash dump (.bin) or skin (.skn)")->required();
    ga->add_option("OUT", o->args, "PNG file to write (- is standard output)")->required();
    ga->add_option("--scale", o->scale, "Draw each picture K times as large (default 2)")
        ->check(CLI::Range(1, kMaxGalleryScale));
    ga->add_option("--columns", o->columns, "Pictures per row (default: about 1200 pixels per scale)")
        ->check(CLI::Range(1, kMaxSheetSide));
    addQuietFlag(*ga, o->quiet);
    ga->callback([o] { runGallery(*o); });
}

} // namespace x35::cli
