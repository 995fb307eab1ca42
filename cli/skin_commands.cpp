#include "skins/skin_commands.h"
#include "base/hex_text.h"
#include "base/platform.h"
#include "change/journal_place.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "cli/sheet_output.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "skins/picture_set.h"
#include "skins/skin_file.h"
#include "skins/skin_text.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace x35::cli {

namespace {

// The window reads a skin that is not there as empty values; on the command line a mistyped name
// deserves to be told.
// A dump given where the skin belongs (arguments swapped) is named as one, with the command that reads it;
// only a file of a dump's size that is no skin by isSkinFile's rule is taken for one.
void requireSkinFile(const std::string& path, std::string_view takesDump) {
    const std::optional<FileStatus> st = statusOf(path);
    if (!st)
        throw Error("Cannot open the skin " + quoted(path) + ": there is no such file.", ErrorKind::Unusable);
    if (st->kind == FileKind::Regular && st->size >= kMinimumFlashSize && !isSkinFile(path))
        throw Error(path + " looks like a full flash dump, not a skin; did you mean " +
                        std::string(takesDump) + "?",
                    ErrorKind::Usage);
}

// The core reports the window's bar position; the terminal bar shows the same share.
SkinProgress barOf(ProgressBar& bar) {
    return [&bar](int position) { bar.update(static_cast<size_t>(std::clamp(position, 0, 100)), 100); };
}

// "CRC stored" is what the dump held before the command (before), not the pair the change writes, which
// the closing line gives ("the CRC becomes ...").
void printCrc(Console& console, Stream text, const CrcStep& crc, const std::optional<FlashCrc>& before) {
    if (crc.result && !crc.result->gated) {
        console.aside(text, computedCrcLine(*crc.result));
        console.aside(text, storedCrcLine(before.value_or(crc.result->stored)));
    }
}

// The pair the dump holds before the command changes it, when it can be read.
std::optional<FlashCrc> storedBefore(const FullFlash& flash) {
    try {
        return ReadStoredCrc(flash);
    } catch (const Error&) {
        return std::nullopt;
    }
}

struct SkinExportOptions {
    std::string flash;
    std::string out;
    bool parents = false;
};

CommandOutcome runExport(Console& console, const SkinExportOptions& o) {
    const FullFlash flash = openFlash(console, o.flash, Versions::Supported);
    const PictureTable table = ReadPictureTable(flash);
    prepareOutputFolder(o.out, o.parents, "Unable to write to ");
    {
        ProgressBar bar(console, "Exporting");
        ExportSkin(flash, table, o.out, barOf(bar));
    }
    // With the skin on standard output, the report goes to stderr.
    const Stream report = reportStreamFor(o.out);
    const std::optional<FileStatus> st = report == Stream::Out ? statusOf(o.out) : std::nullopt;
    const std::string size =
        st && st->kind == FileKind::Regular ? " (" + std::to_string(st->size) + " bytes)" : "";
    console.changed(
        report, fmt::format("Changed: wrote {}{}: the header ({}, soft version {}) and {} picture sections.",
                            outputName(o.out), size, flash.HardId(), hex0x(flash.FirmwareVersion(), 2),
                            table.size()));
    return {};
}

struct SkinInfoOptions {
    std::string skin;
    bool json = false;
};

nlohmann::ordered_json softVersionNumber(const std::string& hex) {
    if (const std::optional<uint64_t> value = parseWholeNumber("0x" + hex))
        return *value;
    return nullptr;
}

CommandOutcome runInfo(Console& console, const SkinInfoOptions& o) {
    requireSkinFile(o.skin, "info FLASH");
    const IniDocument skin = IniDocument::load(o.skin);
    if (!skin.hasSection(kSkinHeaderSection))
        throw Error(o.skin + ": not a skin: no [" + kSkinHeaderSection + "] section", ErrorKind::Refused);
    // Skins carry bytes, not text: old ones hold Windows-1251, so every value is decoded before it shows.
    const SkinHeader h = DecodedSkinHeader(ReadSkinHeader(skin));
    const SkinSectionSummary sections = summarizeSkinSections(skin);
    if (!sections.missingRequired.empty()) {
        const std::string kind = h.hardId == "C3I"   ? "a C3I skin"
                                 : h.hardId == "S35" ? "an S35 skin"
                                                     : "a skin";
        console.notice(fmt::format("{} has sections 1 to {}; this one lacks {}", kind, kRequiredSkinSections,
                                   runsText(sections.missingRequired)));
    }
    if (o.json) {
        console.json({{"skin_name", h.skinName},
                      {"flash_id", h.flashId},
                      {"hard_id", h.hardId},
                      // A number and its hex digits, as info gives the firmware version; a value that
                      // is no hex byte is null, its text kept in the _hex key.
                      {"soft_version", softVersionNumber(h.softVersion)},
                      {"soft_version_hex", h.softVersion},
                      {"sections", sections.sections},
                      {"sections_not_converting", sections.notConverting}});
        return {};
    }
    console.line(Stream::Out, "Skin name:          " + h.skinName);
    console.line(Stream::Out, "Flash ID:           " + h.flashId);
    console.line(Stream::Out, "Hard ID:            " + h.hardId);
    console.line(Stream::Out, "Soft version (hex): " + h.softVersion);
    console.line(Stream::Out, "Picture sections:   {}", sections.sections);
    if (sections.notConverting > 0)
        console.line(Stream::Out, "Sections that do not convert: {} (the first: {})", sections.notConverting,
                     decodeSkinText(sections.firstProblem));
    return {};
}

// What a default insertion that meets another firmware's offsets can try instead.
constexpr const char* kByNumberHint =
    "(a skin from another firmware version? try --by-number with --dry-run)";

size_t countSkipped(const InsertOutcome& out, SkinSkip::Why why) {
    return static_cast<size_t>(std::count_if(out.skipped.begin(), out.skipped.end(),
                                             [why](const SkinSkip& s) { return s.why == why; }));
}

// "2 of another size, 51 not in the skin, 0 empty and 3 past the end of the dump skipped"
std::string skippedSummary(const InsertOutcome& out) {
    std::string text;
    if (const size_t n = countSkipped(out, SkinSkip::Why::OtherSize))
        text += std::to_string(n) + " of another size, ";
    if (const size_t n = countSkipped(out, SkinSkip::Why::SizeUnreadable))
        text += std::to_string(n) + " of a size that does not convert, ";
    if (const size_t n = countSkipped(out, SkinSkip::Why::NotInSkin))
        text += std::to_string(n) + " not in the skin, ";
    return text + std::to_string(out.sectionsEmpty) + " empty and " + std::to_string(out.sectionsPastEnd) +
           " past the end of the dump skipped";
}

// One line per section of another size, one per run of sections the skin lacks.
void printSkipped(Console& console, Stream text, const InsertOutcome& out) {
    for (size_t i = 0; i < out.skipped.size(); ++i) {
        const SkinSkip& s = out.skipped[i];
        if (s.why == SkinSkip::Why::OtherSize) {
            console.aside(text, "Skipped {}: {} x {} in the skin, {} x {} in this flash.",
                         skinSectionName(s.section), s.skinWidth, s.skinHeight, unsigned{s.flashWidth},
                         unsigned{s.flashHeight});
            continue;
        }
        if (s.why == SkinSkip::Why::SizeUnreadable) {
            console.aside(text, "Skipped {}: {}.", skinSectionName(s.section), s.reason);
            continue;
        }
        size_t last = i;
        while (last + 1 < out.skipped.size() && out.skipped[last + 1].why == SkinSkip::Why::NotInSkin &&
               out.skipped[last + 1].section == out.skipped[last].section + 1)
            ++last;
        const std::string to = last > i ? " to " + skinSectionName(out.skipped[last].section) : "";
        console.aside(text, "Skipped {}{}: not in the skin.", skinSectionName(s.section), to);
        i = last;
    }
}

struct InsertOptions {
    std::string flash, skin;
    bool noCrc = false, dryRun = false, byNumber = false, noJournal = false;
    std::string sheet; // only with dryRun
    bool parents = false;
};

// What of the skin goes in other than whole, said before the result, on every run that gets that far.
void noteSections(Console& console, const InsertOutcome& out) {
    for (const SkinSectionNotice& n : out.notices) {
        const std::string section = "section " + skinSectionName(n.section) + ": ";
        if (n.dataBytes == 0 && n.pictureBytes > 0)
            console.notice(section + "DATA is empty; the picture's " + std::to_string(n.pictureBytes) +
                           " bytes stay as they were");
        else if (n.dataBytes < n.pictureBytes)
            console.notice(section + "DATA holds " + std::to_string(n.dataBytes) + " of " +
                           std::to_string(n.pictureBytes) +
                           " bytes; the rest of the picture stays as it was");
        if (!n.sizeUnreadable.empty())
            console.notice(n.sizeUnreadable + "; the insertion by OFFSET does not need it");
        if (n.sizeDiffers)
            console.notice(section + "WIDTH x HEIGHT is " + std::to_string(n.skinWidth) + " x " +
                           std::to_string(n.skinHeight) + ", the dump's picture " +
                           std::to_string(n.entryWidth) + " x " + std::to_string(n.entryHeight) +
                           "; its bytes are laid out for another size");
    }
}

// The insertion itself, or its check, with the progress bar up while it runs.
InsertOutcome insertInto(Console& console, const InsertOptions& r, WriteSession& session,
                         const PictureTable& table, const SkinHeader& header) {
    try {
        ProgressBar bar(console, r.dryRun ? "Checking" : "Inserting");
        return committing(session, console, [&] {
            return InsertSkin(session, table,
                              {.header = header,
                               .skinPath = r.skin,
                               .autoCrc = !r.noCrc,
                               .placement = r.byNumber ? SkinPlacement::ByNumber : SkinPlacement::ByOffset,
                               .progress = barOf(bar)},
                              commandLineHow("skin-insert"));
        });
    } catch (const SkinPlacementError& e) {
        throw Error(std::string(e.what()) + " " + kByNumberHint, e.kind());
    }
}

const char* howPlaced(const InsertOptions& r) {
    return r.byNumber ? " by number" : "";
}

// What a dry run found besides the count of its change: the sections that fit, and the sheet when one is
// asked for.
void reportDryRun(Console& console, Stream text, const InsertOptions& r, const FullFlash& flash,
                  const PictureTable& table, const InsertOutcome& out) {
    const char* how = howPlaced(r);
    const size_t otherSize = countSkipped(out, SkinSkip::Why::OtherSize);
    if (otherSize == 0)
        console.aside(text, "Checked {} sections of {}: all fit this flash{}.", out.sectionsChecked, r.skin,
                     how);
    else
        console.aside(text, "Checked {} sections of {}: {} of them fit this flash{}.", out.sectionsChecked,
                     r.skin, out.sectionsChecked - otherSize, how);
    // The sheet is the one file a dry run writes; it is said before the count of the dump's change.
    if (!r.sheet.empty()) {
        OutputOptions output = outputsClearOf(flash);
        output.protect(r.skin, "the skin being checked");
        const std::string sheet =
            writeSheetOutput(insertionCells(flash, table, out), SheetOptions{}, r.sheet, output);
        console.aside(text, "Sheet: {}.", sheet);
    }
}

// The closing line, the real run's and the dry run's alike: what the run changed, or would, or that the
// dump held the skin's pictures already.
void reportChange(Console& console, Stream text, const InsertOptions& r, WriteSession& session,
                  const InsertOutcome& out) {
    const std::string skipped = skippedSummary(out);
    const char* how = howPlaced(r);
    const std::string what =
        out.change.pictures > 0
            ? fmt::format("from {} into {}{} ({})", r.skin, r.flash, how, skipped)
            : fmt::format("{} holds the pictures of {} already{} ({})", r.flash, r.skin, how, skipped);
    console.changed(text, changedLine(session.recovery(),
                                      fmt::format("{}; {}; {}{}.", changeCount(out.change), what,
                                                  crcSummary(out.crc), journalNote(console, session)),
                                      runOf(session)));
}

CommandOutcome runInsert(Console& console, const InsertOptions& r) {
    // Arguments swapped are said as that, before the dump is taken for a skin.
    refuseSkinAsDump(r.flash, "skin-insert FLASH SKIN");
    requireSkinFile(r.skin, "skin-insert FLASH SKIN");
    if (!r.sheet.empty()) {
        requireSheetName(r.sheet, "the sheet");
        prepareOutputFolder(r.sheet, r.parents);
    }
    // A dry run opens the session in its dry mode: the same opening under a shared lock, and nothing written.
    const std::unique_ptr<WriteSession> session = openForWriting(
        console, r.flash, Versions::Supported, journalingOf(r.noJournal), r.dryRun ? Run::Dry : Run::Real);
    const FullFlash& flash = session->flash();
    const CommandOutcome& recovery = session->recovery();
    const PutBackSaid putBackSaid(console, recovery, runOf(*session));
    const PictureTable table = ReadPictureTable(flash);
    const SkinHeader header = ReadSkinHeader(r.skin);
    const std::optional<FlashCrc> before = storedBefore(flash);
    InsertOutcome out = insertInto(console, r, *session, table, header);
    // With the sheet on standard output, the report goes to stderr, a refusal's included.
    const Stream text = r.sheet.empty() ? Stream::Out : reportStreamFor(r.sheet);
    noteSections(console, out);
    printCrc(console, text, out.crc, before);
    if (!out.done() && !out.change.any()) {
        console.changed(
            text, changedLine(recovery, "nothing of the skin; " + crcSummary(out.crc) + ".", runOf(*session)));
        return withStaleCrcHint(std::move(out), flash);
    }
    printSkipped(console, text, out);
    if (r.dryRun)
        reportDryRun(console, text, r, flash, table, out);
    reportChange(console, text, r, *session, out);
    return out;
}

} // namespace

void addSkinCommands(CommandLine& line) {
    CLI::App& app = line.app;

    auto ex = std::make_shared<SkinExportOptions>();
    CLI::App* exportCommand =
        app.add_subcommand("skin-export", "Write every picture of a dump into a new skin file");
    line.reads(exportCommand->add_option("FLASH", ex->flash, "Full-flash dump (.bin)")->required(),
               kDumpRole);
    exportCommand
        ->add_option("OUT", ex->out,
                     "Skin file to write (.skn); an existing one is replaced whole; - is standard output")
        ->required();
    line.addQuietFlag(exportCommand);
    addParentsFlag(exportCommand, ex->parents);
    line.runs(exportCommand, [ex](Console& console) { return runExport(console, *ex); });

    auto info = std::make_shared<SkinInfoOptions>();
    CLI::App* infoCommand =
        app.add_subcommand("skin-info", "Show a skin's header and its number of picture sections");
    line.reads(infoCommand->add_option("SKIN", info->skin, "Skin file (.skn)")->required(),
               "the skin being read");
    infoCommand->add_flag("--json", info->json, "Print one JSON object");
    line.runs(infoCommand, [info](Console& console) { return runInfo(console, *info); });

    auto ins = std::make_shared<InsertOptions>();
    CLI::App* insertCommand = app.add_subcommand(
        "skin-insert", "Write the pictures of a skin into a dump after checking the whole skin against it");
    line.reads(insertCommand->add_option("FLASH", ins->flash, "Full-flash dump (.bin), changed in place")
                   ->required(),
               kDumpRole);
    line.reads(insertCommand->add_option("SKIN", ins->skin, "Skin file (.skn)")->required(),
               [ins](const std::string&) {
                   return ins->dryRun ? "the skin being checked" : "the skin being inserted";
               });
    insertCommand->add_flag("--no-crc", ins->noCrc, "Do not run the CRC pass afterwards (AutoCRC unticked)");
    CLI::Option* dryRun = insertCommand->add_flag(
        "--dry-run", ins->dryRun,
        "Check the skin and end with the real run's line to come, \"Would change: ...\" for \"Changed: "
        "...\"; change nothing");
    insertCommand->add_flag(
        "--by-number", ins->byNumber,
        "Section n onto picture n when their width and height agree, whatever its OFFSET (a skin of "
        "another firmware version); other sections are listed and skipped");
    CLI::Option* sheet =
        insertCommand->add_option("--sheet", ins->sheet,
                                  "With --dry-run: draw each picture the insertion would change "
                                  "as before | after on PNG sheets (- is standard output)")
            ->type_name("SHEET");
    line.needs(sheet, dryRun, "--sheet goes with --dry-run: it draws what the insertion would change");
    line.needs(addParentsFlag(insertCommand, ins->parents), sheet,
               "--parents goes with --sheet: the sheet is the one file skin-insert writes");
    line.addQuietFlag(insertCommand);
    addNoJournalFlag(insertCommand, ins->noJournal);
    line.runs(insertCommand, [ins](Console& console) { return runInsert(console, *ins); });
}

} // namespace x35::cli
