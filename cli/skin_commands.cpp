#include "skins/skin_commands.h"
#include "base/hex_text.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "cli/json_output.h"
#include "cli/sheet_output.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "skins/picture_set.h"
#include "skins/skin_file.h"
#include "skins/skin_text.h"
#include "flash/journal_place.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace x35::cli {

namespace {

// The window reads a skin that is not there as empty values; on the command line a mistyped name
// deserves to be told.
void requireSkinFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw Failure(kFileUnusable, path + ": the skin file does not exist");
}

// The core reports the window's bar position; the terminal bar shows the same share.
SkinProgress barOf(ProgressBar& bar) {
    return [&bar](int position) { bar.update(static_cast<size_t>(std::clamp(position, 0, 100)), 100); };
}

void printCrc(std::FILE* text, const CrcStep& crc) {
    if (crc.result && !crc.result->gated)
        std::fprintf(text, "%s\n%s\n", computedCrcLine(*crc.result).c_str(),
                     storedCrcLine(*crc.result).c_str());
}

void runExport(const std::string& flashPath, const std::string& skinPath, const Reporter& report) {
    const FullFlash flash = openFlash(flashPath, true);
    const PictureTable table = ReadPictureTable(flash);
    {
        ProgressBar bar("Exporting");
        ExportSkin(flash, table, skinPath, barOf(bar));
    }
    const bool toStdout = reportStreamFor(skinPath) == stderr;
    struct stat st {};
    const long long size = !toStdout && ::stat(skinPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                               ? static_cast<long long>(st.st_size)
                               : -1;
    // With the skin on standard output, the report goes to stderr.
    report.changed(
        reportStreamFor(skinPath),
        formatted("Changed: wrote %s%s: the header (%s, soft version %s) and %zu picture sections.",
                  outputName(skinPath).c_str(),
                  size >= 0 ? (" (" + std::to_string(size) + " bytes)").c_str() : "", flash.HardId().c_str(),
                  hex0x(flash.FirmwareVersion(), 2).c_str(), table.size()));
}

void runInfo(const std::string& skinPath, bool json) {
    requireSkinFile(skinPath);
    const IniDocument skin = IniDocument::load(skinPath);
    if (!skin.hasSection(kSkinHeaderSection))
        throw Failure(kCheckFailed, skinPath + ": not a skin: no [" + kSkinHeaderSection + "] section");
    // Skins carry bytes, not text: old ones hold Windows-1251, so every value is decoded before it shows.
    const SkinHeader h = DecodedSkinHeader(ReadSkinHeader(skin));
    const SkinSectionSummary sections = summarizeSkinSections(skin);
    if (json) {
        printJson({{"skin_name", h.skinName},
                   {"flash_id", h.flashId},
                   {"hard_id", h.hardId},
                   {"soft_version", h.softVersion},
                   {"sections", sections.sections},
                   {"sections_not_converting", sections.notConverting}});
        return;
    }
    printLine(stdout, "Skin name:          " + h.skinName);
    printLine(stdout, "Flash ID:           " + h.flashId);
    printLine(stdout, "Hard ID:            " + h.hardId);
    printLine(stdout, "Soft version (hex): " + h.softVersion);
    std::printf("Picture sections:   %zu\n", sections.sections);
    if (sections.notConverting > 0)
        printLine(stdout, "Sections that do not convert: " + std::to_string(sections.notConverting) +
                              " (the first: " + decodeSkinText(sections.firstProblem) + ")");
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
    if (const size_t n = countSkipped(out, SkinSkip::Why::NotInSkin))
        text += std::to_string(n) + " not in the skin, ";
    return text + std::to_string(out.sectionsEmpty) + " empty and " + std::to_string(out.sectionsPastEnd) +
           " past the end of the dump skipped";
}

// One line per section of another size, one per run of sections the skin lacks.
void printSkipped(std::FILE* text, const InsertOutcome& out) {
    for (size_t i = 0; i < out.skipped.size(); ++i) {
        const SkinSkip& s = out.skipped[i];
        if (s.why == SkinSkip::Why::OtherSize) {
            std::fprintf(text, "Skipped %s: %u x %u in the skin, %u x %u in this flash.\n",
                         skinSectionName(s.section).c_str(), s.skinWidth, s.skinHeight,
                         unsigned{s.flashWidth}, unsigned{s.flashHeight});
            continue;
        }
        size_t last = i;
        while (last + 1 < out.skipped.size() && out.skipped[last + 1].why == SkinSkip::Why::NotInSkin &&
               out.skipped[last + 1].section == out.skipped[last].section + 1)
            ++last;
        const std::string to = last > i ? " to " + skinSectionName(out.skipped[last].section) : "";
        std::fprintf(text, "Skipped %s%s: not in the skin.\n", skinSectionName(s.section).c_str(),
                     to.c_str());
        i = last;
    }
}

struct InsertRequest {
    std::string flash, skin;
    bool autoCrc = true, dryRun = false, byNumber = false, noJournal = false;
    std::string sheet;
    SheetOptions sheetOptions;
};

// What of the skin goes in other than whole, said before the result, on every run that gets that far.
void noteSections(const Reporter& report, const InsertOutcome& out) {
    for (const SkinSectionNotice& n : out.notices) {
        const std::string section = "section " + skinSectionName(n.section) + ": ";
        if (n.dataBytes == 0 && n.pictureBytes > 0)
            report.notice(section + "DATA is empty; the picture's " + std::to_string(n.pictureBytes) +
                          " bytes stay as they were");
        else if (n.dataBytes < n.pictureBytes)
            report.notice(section + "DATA holds " + std::to_string(n.dataBytes) + " of " +
                          std::to_string(n.pictureBytes) + " bytes; the rest of the picture stays as it was");
        if (n.sizeDiffers)
            report.notice(section + "WIDTH x HEIGHT is " + std::to_string(n.skinWidth) + " x " +
                          std::to_string(n.skinHeight) + ", the dump's picture " +
                          std::to_string(n.entryWidth) + " x " + std::to_string(n.entryHeight) +
                          "; its bytes are laid out for another size");
    }
}

void runInsert(const InsertRequest& r, const Reporter& report) {
    requireSkinFile(r.skin);
    if (!r.sheet.empty()) {
        if (!r.dryRun)
            throw Failure(kUsage, "--sheet goes with --dry-run: it draws what the insertion would change");
        requireSheetName(r.sheet, "the sheet");
    }
    // A dry run reads the dump under a shared lock and opens no session: it writes nothing, and only
    // checks that the journal could be made where the real run would make it.
    std::optional<FullFlash> reading;
    std::unique_ptr<WriteSession> session;
    if (r.dryRun) {
        reading.emplace(openFlash(r.flash, true));
        if (!r.noJournal)
            checkJournalForDryRun(*reading);
    } else {
        session = openForWriting(r.flash, true, r.noJournal);
    }
    FullFlash& flash = session ? session->flash() : *reading;
    const RecoveryOutcome recovery = session ? session->recovery() : RecoveryOutcome{};
    const PutBackSaid putBackSaid(report, recovery);
    const PictureTable table = ReadPictureTable(flash);
    const SkinHeader header = ReadSkinHeader(r.skin);
    InsertOutcome out;
    try {
        ProgressBar bar(r.dryRun ? "Checking" : "Inserting");
        const auto insert = [&] {
            return InsertSkin(flash, table, header, r.skin, r.autoCrc, barOf(bar), r.dryRun,
                              session ? commandLineSettings(*session, "skin-insert") : CommitSettings{.crcAfterRefusal = false},
                              r.byNumber ? SkinPlacement::ByNumber : SkinPlacement::ByOffset);
        };
        out = session ? committing(*session, report, insert) : insert();
    } catch (const SkinPlacementError& e) {
        throw Error(std::string(e.what()) + " " + kByNumberHint, e.kind());
    }
    // With the sheet on standard output, the report goes to stderr, a refusal's included.
    std::FILE* text = r.sheet.empty() ? stdout : reportStreamFor(r.sheet);
    noteSections(report, out);
    printCrc(text, out.crc);
    if (!out.done() && out.picturesWritten == 0) {
        report.changed(text, changedLine(recovery, "nothing of the skin; " + crcSummary(out.crc) + "."));
        endWith(out, staleCrcNote(flash));
    }
    size_t bytes = 0;
    for (const SkinWrite& w : out.writes)
        bytes += w.bytes.size();
    const std::string skipped = skippedSummary(out);
    const char* how = r.byNumber ? " by number" : "";
    printSkipped(text, out);
    if (r.dryRun) {
        const size_t otherSize = countSkipped(out, SkinSkip::Why::OtherSize);
        if (otherSize == 0)
            std::fprintf(text, "Checked %zu sections of %s: all fit this flash%s.\n", out.sectionsChecked,
                         r.skin.c_str(), how);
        else
            std::fprintf(text, "Checked %zu sections of %s: %zu of them fit this flash%s.\n",
                         out.sectionsChecked, r.skin.c_str(), out.sectionsChecked - otherSize, how);
        std::fprintf(text,
                     "Would write %zu pictures (%zu bytes, %zu of them different from the dump now); %s.\n",
                     out.writes.size(), bytes, out.bytesDiffering, skipped.c_str());
        std::string sheet;
        if (!r.sheet.empty()) {
            OutputOptions output = outputsClearOf(flash);
            output.protect(r.skin, "the skin being checked");
            sheet =
                "; " + writeSheetOutput(insertionCells(flash, table, out), r.sheetOptions, r.sheet, output);
        }
        report.changed(text, "Changed: nothing (dry run)" + sheet + ".");
        return;
    }
    if (out.picturesWritten == 0 && !out.writes.empty()) {
        report.changed(
            stdout,
            changedLine(recovery,
                        formatted("nothing; %s holds the pictures of %s already%s (%s); %s.", r.flash.c_str(),
                                  r.skin.c_str(), how, skipped.c_str(), crcSummary(out.crc).c_str())));
        if (!out.done())
            endWith(out);
        return;
    }
    report.changed(stdout,
                   changedLine(recovery, formatted("wrote %zu picture%s (%zu bytes) of %s into %s%s (%s); "
                                                   "%s%s.",
                                                   out.picturesWritten, out.picturesWritten == 1 ? "" : "s",
                                                   out.bytesWritten, r.skin.c_str(), r.flash.c_str(), how,
                                                   skipped.c_str(), crcSummary(out.crc).c_str(),
                                                   journalNote(*session).c_str())));
    if (!out.done())
        endWith(out);
}

} // namespace

void addSkinCommands(CLI::App& app) {
    struct Options {
        std::string flash;
        std::string skin;
        bool json = false;
        bool noCrc = false;
        bool dryRun = false;
        bool byNumber = false;
        bool quiet = false;
        std::string sheet;
        bool noJournal = false;
    };
    auto o = std::make_shared<Options>();

    CLI::App* exp = app.add_subcommand("skin-export", "Write every picture of a dump into a new skin file");
    exp->add_option("FLASH", o->flash, "Full-flash dump (.bin)")->required();
    exp->add_option("OUT", o->skin,
                    "Skin file to write (.skn); an existing one is replaced whole; - is standard output")
        ->required();
    addQuietFlag(*exp, o->quiet);
    exp->callback([o] { runExport(o->flash, o->skin, Reporter(o->quiet)); });

    CLI::App* info =
        app.add_subcommand("skin-info", "Show a skin's header and its number of picture sections");
    info->add_option("SKIN", o->skin, "Skin file (.skn)")->required();
    info->add_flag("--json", o->json, "Print one JSON object");
    info->callback([o] { runInfo(o->skin, o->json); });

    CLI::App* ins = app.add_subcommand(
        "skin-insert", "Write the pictures of a skin into a dump after checking the whole skin against it");
    ins->add_option("FLASH", o->flash, "Full-flash dump (.bin), changed in place")->required();
    ins->add_option("SKIN", o->skin, "Skin file (.skn)")->required();
    ins->add_flag("--no-crc", o->noCrc, "Do not run the CRC pass afterwards (AutoCRC unticked)");
    ins->add_flag("--dry-run", o->dryRun, "Check the skin and report what would be written; change nothing");
    ins->add_flag(
        "--by-number", o->byNumber,
        "Section n onto picture n when their width and height agree, whatever its OFFSET (a skin of "
        "another firmware version); other sections are listed and skipped");
    ins->add_option("--sheet", o->sheet,
                    "With --dry-run: draw each picture the insertion would change as before | after on "
                    "PNG sheets (- is standard output)");
    addQuietFlag(*ins, o->quiet);
    addNoJournalFlag(ins, o->noJournal);
    ins->callback([o] {
        runInsert(
            {o->flash, o->skin, !o->noCrc, o->dryRun, o->byNumber, o->noJournal, o->sheet, SheetOptions{}},
            Reporter(o->quiet));
    });
}

} // namespace x35::cli
