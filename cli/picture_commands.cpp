#include "pictures/picture_commands.h"
#include "base/file_layer.h"
#include "base/hex_text.h"
#include "base/platform.h"
#include "change/journal_place.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "cli/sheet_output.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "pictures/dither.h"
#include "pictures/gallery.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_file.h"
#include "pictures/picture_fit.h"
#include "skins/skin_file.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x35::cli {

namespace {

struct ExportOptions {
    std::string flash;
    std::string picture; // with out, or dir alone
    std::string out;
    std::string dir;
    std::string format; // bmp, png, or empty: from out's name
    bool parents = false;
};

// As in ExportOptions, an empty dir means a single picture. The CRC and journal switches are
// stored as negatives, so that a plain import, with all flags false, keeps both on.
struct ImportOptions {
    std::string flash;
    std::string picture; // with in, or dir alone
    std::string in;
    std::string dir;
    bool noCrc = false;
    int threshold = -1; // none given
    bool dither = false;
    bool invert = false;
    bool noJournal = false;
    bool fit = false;
    bool dryRun = false;
};

struct GalleryOptions {
    std::string source; // a dump or a skin
    std::string out;
    int scale = kDefaultGalleryScale;
    int columns = 0;
    bool parents = false;
};

// Turns what the user typed into the index that table.at and pictureName take. A text that fits no
// entry is a usage error, so callers get an index they can use without a further check.
size_t pictureIndex(const std::string& text, const PictureTable& table) {
    size_t k = 0;
    if (!parsePictureName(text, table.size(), k))
        throw Error("'" + text + "' names no picture of this flash: give a number from 1 to " +
                        std::to_string(table.size()) + " or a name like 12_wbmp",
                    ErrorKind::Usage);
    return k;
}

// --threshold and --dither exclude each other on the command line, so at most one is set here.
ConversionRule conversionRule(const ImportOptions& o) {
    ConversionRule rule;
    // 0 is a threshold a user may give, so the test is >= 0 and only the -1 of "none given" fails
    // it. With neither option the rule keeps its default kind, under which only pure black counts
    // as black.
    if (o.dither)
        rule.kind = ConversionRule::Kind::Dither;
    else if (o.threshold >= 0)
        rule = {ConversionRule::Kind::Threshold, o.threshold, false};
    // Set last, because the threshold branch assigns the whole rule and would overwrite it.
    rule.invert = o.invert;
    return rule;
}

std::string sizeText(int w, int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

std::string formatName(PictureFormat f) {
    return f == PictureFormat::Png ? "PNG" : "BMP";
}

// A picture goes out as BMP or PNG only; a file name that promises anything else (a.jpg) would hold a
// file of another format, so it needs --format to say which one is meant. A device or a FIFO has no
// format in its name, and a name of the dump itself gets the file layer's refusal, which says more.
PictureFormat formatOf(const ExportOptions& o, const FullFlash& flash) {
    // The option's check admits only bmp and png, so whatever is not png here is bmp. An explicit
    // format wins over the name: a.jpg with --format png is written as PNG.
    if (!o.format.empty())
        return o.format == "png" ? PictureFormat::Png : PictureFormat::Bmp;
    if (o.out == "-")
        return PictureFormat::Bmp;
    // The extension is looked at last: a device, a FIFO or a protected file passes whatever its
    // name, and only an ordinary name with another ending is refused.
    if (!isOtherThanRegularFile(o.out) && protectedFileAt(o.out, outputsClearOf(flash)) == nullptr &&
        !hasExtension(o.out, ".bmp") && !hasExtension(o.out, ".png"))
        throw Error(o.out + ": pictures are written as .bmp or .png; use --format to choose",
                    ErrorKind::Usage);
    return formatForPath(o.out);
}

// A folder given as OUT takes the picture under its own name, as cp puts a file into a folder: pics/ or
// pics (a folder) gives pics/5_wbmp.bmp (.png with --format png).
std::string exportTarget(const ExportOptions& o, size_t k) {
    if (o.out == "-" || (!o.out.ends_with('/') && !isFolder(o.out)))
        return o.out;
    const std::string folder = o.out.ends_with('/') ? o.out : o.out + "/";
    return folder + pictureFileName(k, o.format == "png" ? PictureFormat::Png : PictureFormat::Bmp);
}

CommandOutcome runExport(Console& console, const ExportOptions& given) {
    ExportOptions o = given;
    if (o.dir.empty())
        refuseBinaryToTerminal(o.out, "the picture");
    const FullFlash flash = openFlash(console, o.flash, Versions::Supported, "gallery SKIN OUT");
    const PictureTable table = ReadPictureTable(flash);
    if (o.dir.empty()) {
        const size_t k = pictureIndex(o.picture, table);
        o.out = exportTarget(o, k);
        prepareOutputFolder(o.out, o.parents);
        const PictureEntry& e = table.at(k);
        const PictureFormat format = formatOf(o, flash);
        ExportPicture(flash, e, pictureName(k), o.out, format);
        // With the picture on standard output, the report goes to stderr.
        console.changed(reportStreamFor(o.out),
                        fmt::format("Changed: wrote {} ({}, {}, {}); the flash was not changed.",
                                    outputName(o.out), pictureName(k),
                                    sizeText(static_cast<int>(e.PaddedWidth()), e.Height),
                                    formatName(format)));
        return {};
    }
    const PictureFormat format = o.format == "png" ? PictureFormat::Png : PictureFormat::Bmp;
    // DIR is an output of its own, made when missing; the folder it goes into is not, without --parents.
    std::string dir = o.dir;
    while (dir.size() > 1 && dir.ends_with('/'))
        dir.pop_back();
    prepareOutputFolder(dir, o.parents);
    ExportOutcome summary;
    {
        ProgressBar bar(console, "Exporting");
        summary = ExportAllPictures(flash, table, o.dir, format,
                                    [&](size_t done, size_t total) { bar.update(done, total); });
    }
    for (const std::string& why : summary.skipped)
        console.aside(Stream::Out, "Skipped " + why);
    console.changed(
        Stream::Out,
        fmt::format("Changed: wrote {} {} files to {} ({} pictures skipped); the flash was not changed.",
                    summary.outputs.size(), formatName(format), o.dir, summary.skipped.size()));
    return {};
}

// The shades that became white, said once the picture is in (or refused), so that a user who wanted them
// dark knows which option keeps them.
void noteGreyPixels(Console& console, const ImportOptions& o, size_t pixels, size_t files) {
    if (pixels == 0)
        return;
    // The file count is told only when there is more than one. For 3 pixels in 2 files without any
    // rule option, the notice reads "3 pixels in 2 files neither pure black nor pure white became
    // white (only pure black stays black; --threshold N or --dither keeps darker shades)". A user
    // who gave --dither or a threshold has chosen a rule already and gets no hint.
    const std::string where = files > 1 ? " in " + std::to_string(files) + " files" : "";
    // The rule drops those shades to white; --invert then makes them black, which is what the dump holds.
    const std::string hint = o.dither || o.threshold >= 0
                                 ? ""
                                 : std::string(" (only pure black ") +
                                       (o.invert ? "becomes white" : "stays black") +
                                       "; --threshold N or --dither keeps darker shades)";
    const char* became = o.invert ? "became black (white by the rule, then inverted)" : "became white";
    console.notice(std::to_string(pixels) + (pixels == 1 ? " pixel" : " pixels") + where +
                   " neither pure black nor pure white " + became + hint);
}

// A PNG with nothing but clear pixels goes in as a white picture: likely not what its user meant.
void noteFullyTransparent(Console& console, const std::string& path) {
    console.notice(quoted(path) + " is fully transparent; it is imported as white");
}

CommandOutcome runImportOne(Console& console, const ImportOptions& o, WriteSession& session,
                            const PictureTable& table) {
    const FullFlash& flash = session.flash();
    const CommandOutcome& recovery = session.recovery();
    const size_t k = pictureIndex(o.picture, table);
    const PictureEntry& e = table.at(k);
    // A skin given for a picture is named as what it is, with the command that takes it.
    if (o.in != "-" && isSkinFile(o.in))
        throw Error(o.in + " is a skin; did you mean skin-insert FLASH SKIN?", ErrorKind::Usage);
    bool fullyTransparent = false;
    const Picture loaded = LoadPictureFile(o.in, {}, &fullyTransparent);
    // Fitted before the conversion, so that the rule (pure black, a threshold, dithering) meets the
    // averaged shades as it would meet any picture of the right size.
    const Picture sized = o.fit ? FitPicture(loaded, e.Width, e.Height) : loaded;
    size_t greyToWhite = 0;
    const SourcePicture source = PadSourcePicture(ConvertPicture(sized, conversionRule(o), &greyToWhite));
    // Said before the write, so that a notice that cannot be said stops it; but only for a picture that
    // will go in: a refused one had no pixel turned.
    if (sourceFitsEntry(source.picture, e)) {
        if (fullyTransparent)
            noteFullyTransparent(console, o.in);
        noteGreyPixels(console, o, greyToWhite, 1);
    }
    // The flash view a list click would show: the entry's padded width and height.
    ImportOutcome r = committing(session, console, [&] {
        return ImportPicture(session, source.picture,
                             {.selected = &e,
                              .name = pictureName(k),
                              .flashViewWidth = static_cast<int>(e.PaddedWidth()),
                              .flashViewHeight = e.Height,
                              .autoCrc = !o.noCrc},
                             commandLineHow("import"));
    });
    if (!r.done() && !r.change.any()) {
        console.changed(Stream::Out,
                        changedLine(recovery, "nothing of " + pictureName(k) + "; " + crcSummary(r.crc) + ".",
                                    runOf(session)));
        if (r.kind == ErrorKind::Refused)
            r.detail = quoted(o.in) + " is " + sizeText(loaded.width, loaded.height) + " (padded " +
                       sizeText(source.picture.width, source.picture.height) + "), " + pictureName(k) +
                       " is " + sizeText(e.Width, e.Height) + " (padded " +
                       sizeText(static_cast<int>(e.PaddedWidth()), e.Height) + "): " + r.messages.front() +
                       " (--fit scales it to fit; or: convert " + shellQuoted(o.in == "-" ? "IN" : o.in) +
                       " -resize " + std::to_string(e.Width) + "x" + std::to_string(e.Height) + "! " +
                       shellQuoted(pictureName(k) + ".png") + ")";
        else
            r.detail = pictureName(k) + ": " + r.messages.front();
        return withStaleCrcHint(std::move(r), flash);
    }
    const std::string what = r.change.pictures > 0
                                 ? fmt::format("{} at {} from {}", pictureName(k), offsetText(e.FileOffset()),
                                               o.in == "-" ? "standard input" : o.in)
                                 : pictureName(k) + " holds these pixels already";
    console.changed(Stream::Out,
                    changedLine(recovery,
                                fmt::format("{}; {}; {}{}.", changeCount(r.change), what, crcSummary(r.crc),
                                            journalNote(console, session)),
                                runOf(session)));
    return r;
}

CommandOutcome runImportAll(Console& console, const ImportOptions& o, WriteSession& session,
                            const PictureTable& table) {
    const FullFlash& flash = session.flash();
    const CommandOutcome& recovery = session.recovery();
    BatchImportOutcome r;
    {
        ProgressBar bar(console, "Checking");
        r = committing(session, console, [&] {
            return ImportAllPictures(session, table,
                                     {.dir = o.dir,
                                      .autoCrc = !o.noCrc,
                                      .rule = conversionRule(o),
                                      .progress = [&](size_t done, size_t total) { bar.update(done, total); }},
                                     commandLineHow("import --all"));
        });
    }
    for (const std::string& why : r.ignored)
        console.notice("ignored " + why);
    if (!r.done() && r.crc.state == CrcStep::State::NotReached) {
        for (const std::string& f : r.failures)
            console.say(f);
        console.changed(Stream::Out, changedLine(recovery, "nothing.", runOf(session)));
        return withStaleCrcHint(std::move(r), flash);
    }
    for (const std::string& path : r.fullyTransparent)
        noteFullyTransparent(console, path);
    noteGreyPixels(console, o, r.greyToWhite, r.filesWithGrey);
    console.changed(
        Stream::Out,
        changedLine(recovery,
                    fmt::format("{}; {} picture file{} of {} checked; {}{}.", changeCount(r.change),
                                r.filesFound, r.filesFound == 1 ? "" : "s", o.dir, crcSummary(r.crc),
                                journalNote(console, session)),
                    runOf(session)));
    return r;
}

CommandOutcome runImport(Console& console, const ImportOptions& o) {
    const std::unique_ptr<WriteSession> session = openForWriting(
        console, o.flash, Versions::Supported, journalingOf(o.noJournal), o.dryRun ? Run::Dry : Run::Real);
    const PutBackSaid putBackSaid(console, session->recovery(), runOf(*session));
    const PictureTable table = ReadPictureTable(session->flash());
    return o.dir.empty() ? runImportOne(console, o, *session, table) : runImportAll(console, o, *session, table);
}

// A dump's gallery reads each picture when its row is drawn; a skin's pictures are all in memory once it
// is read, which a skin of any size allows.
CommandOutcome runGallery(Console& console, const GalleryOptions& o) {
    requireSheetName(o.out, "the gallery");
    prepareOutputFolder(o.out, o.parents);
    const SheetOptions options{o.scale, o.columns};
    std::string written;
    if (isSkinFile(o.source)) {
        const PictureSet skin = readPictureSet(o.source);
        for (const std::string& notice : skin.notices)
            console.notice(notice);
        // The skin itself is as precious as a dump: it is never the sheet.
        OutputOptions output;
        output.protect(o.source, "the skin being drawn");
        written =
            writeSheetOutput(pictureSetCells(skin), options, o.out, output) + "; the skin was not changed.";
    } else {
        const FullFlash flash = openFlash(console, o.source, Versions::Supported);
        const PictureTable table = ReadPictureTable(flash);
        written = writeSheetOutput(GalleryCells(flash, table), options, o.out, outputsClearOf(flash)) +
                  "; the flash was not changed.";
    }
    console.changed(reportStreamFor(o.out), "Changed: " + written);
    return {};
}

} // namespace

// Each command's options and what runs it.
static void addExportCommand(CommandLine& line) {
    CLI::App& app = line.app;
    auto ex = std::make_shared<ExportOptions>();
    CLI::App* exportCommand =
        app.add_subcommand("export", "Write one picture, or all of them, to BMP (or PNG) files");
    line.reads(exportCommand->add_option("FLASH", ex->flash, "Full-flash dump (.bin)")->required(),
               kDumpRole);
    {
        CLI::Option_group* what =
            line.oneOf(exportCommand, "export needs FLASH PICTURE OUT, or FLASH --all DIR");
        // --all first: given with PICTURE, it is the rule it breaks that is said, not PICTURE's lack of OUT.
        CLI::Option* all = what->add_option("--all", ex->dir,
                                            "Instead of PICTURE OUT: write every picture as "
                                            "DIR/<n>_wbmp.bmp (or .png)")
                               ->type_name("DIR");
        CLI::Option* picture = what->add_option(
            "PICTURE", ex->picture,
            "The picture: 12 or 12_wbmp; exported at its padded width, the padding columns as the flash "
            "holds them (import fills a narrower picture's with black)");
        CLI::Option* out = what->add_option(
            "OUT", ex->out,
            "File to write (.png writes PNG, else BMP; - is standard output), or a folder to write "
            "<n>_wbmp.bmp (or .png) into");
        line.needs(picture, out, "export needs FLASH PICTURE OUT, or FLASH --all DIR");
        line.needs(out, picture, "export needs FLASH PICTURE OUT, or FLASH --all DIR");
        for (CLI::Option* given : {picture, out})
            line.excludes(all, given, "--all DIR replaces PICTURE OUT; give one or the other");
    }
    exportCommand
        ->add_option("--format", ex->format,
                     "bmp or png (default: from OUT's name, which must end in .bmp or .png; bmp with --all "
                     "or OUT -)")
        ->type_name("FORMAT")
        ->transform(oneWordOf("--format", {"bmp", "png"}));
    addParentsFlag(exportCommand, ex->parents);
    line.addQuietFlag(exportCommand);
    line.runs(exportCommand, [ex](Console& console) { return runExport(console, *ex); });
}

static void addImportCommand(CommandLine& line) {
    CLI::App& app = line.app;
    auto im = std::make_shared<ImportOptions>();
    CLI::App* importCommand = app.add_subcommand(
        "import", "Write a BMP/PNG picture (or a folder of them) over the flash's pictures");
    line.reads(importCommand->add_option("FLASH", im->flash, "Full-flash dump (.bin)")->required(),
               kDumpRole);
    CLI::Option* importAll = nullptr;
    {
        CLI::Option_group* what =
            line.oneOf(importCommand, "import needs FLASH PICTURE IN, or FLASH --all DIR");
        CLI::Option* all = importAll =
            what->add_option("--all", im->dir,
                             "Instead of PICTURE IN: write every DIR/<n>_wbmp.bmp (or .png, in any "
                             "case) that exists, after checking all; other files are named as ignored")
                ->type_name("DIR");
        line.readsFolder(all, "a picture being imported");
        CLI::Option* picture = what->add_option("PICTURE", im->picture, "The picture: 12 or 12_wbmp");
        CLI::Option* in =
            what->add_option("IN", im->in, "The picture file (.bmp or .png; - is standard input)");
        line.reads(in, "the picture being imported");
        line.needs(picture, in, "import needs FLASH PICTURE IN, or FLASH --all DIR");
        line.needs(in, picture, "import needs FLASH PICTURE IN, or FLASH --all DIR");
        for (CLI::Option* given : {picture, in})
            line.excludes(all, given, "--all DIR replaces PICTURE IN; give one or the other");
    }
    importCommand->add_flag("--no-crc", im->noCrc, "Leave the CRC as it is (AutoCRC off)");
    CLI::Option* threshold = importCommand
                                 ->add_option("--threshold", im->threshold,
                                              "A pixel whose luminance is below N (0-255) counts as black; "
                                              "without it (or --dither) only pure black does")
                                 ->type_name("N")
                                 ->transform(wholeNumber("--threshold", 0, 255));
    CLI::Option* dither = importCommand->add_flag(
        "--dither", im->dither,
        "Floyd-Steinberg dithering on luminance (serpentine rows) instead of a threshold "
        "(not with --threshold), for photos and grey or anti-aliased art");
    line.excludes(dither, threshold, "--dither and --threshold do not go together; give one or the other");
    addNoJournalFlag(importCommand, im->noJournal);
    CLI::Option* fit = importCommand->add_flag(
        "--fit", im->fit,
        "Scale IN to fit inside the picture, keeping its shape, centred on white, before the conversion");
    line.excludes(fit, importAll,
                  "--fit goes with PICTURE IN; import --all takes pictures of their own size");
    importCommand->add_flag("--dry-run", im->dryRun,
                            "Make every check and end with the real run's line to come, \"Would change: "
                            "...\" for \"Changed: ...\"; change nothing");
    importCommand->add_flag("--invert", im->invert,
                            "Swap black and white after the conversion, for pictures drawn white on black");
    line.addQuietFlag(importCommand);
    line.runs(importCommand, [im](Console& console) { return runImport(console, *im); });
}

static void addGalleryCommand(CommandLine& line) {
    CLI::App& app = line.app;
    auto ga = std::make_shared<GalleryOptions>();
    CLI::App* galleryCommand =
        app.add_subcommand("gallery", "Draw all pictures of a dump or a skin with their names on PNG "
                                      "contact sheets (OUT.png, OUT-2.png, ... as many as it takes)");
    line.reads(
        galleryCommand->add_option("FLASH", ga->source, "Full-flash dump (.bin) or skin (.skn)")->required(),
        [](const std::string& path) { return isSkinFile(path) ? "the skin being drawn" : kDumpRole; });
    galleryCommand->add_option("OUT", ga->out, "PNG file to write (- is standard output)")->required();
    galleryCommand->add_option("--scale", ga->scale, "Draw each picture K times as large (default 2)")
        ->type_name("K")
        ->transform(wholeNumber("--scale", 1, kMaxGalleryScale));
    galleryCommand
        ->add_option("--columns", ga->columns, "Pictures per row (default: about 1200 pixels per scale)")
        ->type_name("N")
        ->transform(wholeNumber("--columns", 1, kMaxSheetSide));
    addParentsFlag(galleryCommand, ga->parents);
    line.addQuietFlag(galleryCommand);
    line.runs(galleryCommand, [ga](Console& console) { return runGallery(console, *ga); });
}

// CLI11 lists subcommands in the order they were added, so the order of these calls is the order
// in the program's help.
void addPictureCommands(CommandLine& line) {
    addExportCommand(line);
    addImportCommand(line);
    addGalleryCommand(line);
}

} // namespace x35::cli
