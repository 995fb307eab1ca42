#include "skins/skin_commands.h"
#include "base/hex_text.h"
#include "cli/cli_common.h"
#include "cli/json_output.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "skins/picture_set.h"
#include "skins/skin_file.h"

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

void printCrc(const CrcStep& crc) {
    if (crc.result && !crc.result->gated)
        std::printf("%s\n%s\n", computedCrcLabel(*crc.result).c_str(), storedCrcLabel(*crc.result).c_str());
}

void runExport(const std::string& flashPath, const std::string& skinPath) {
    const FullFlash flash = openFlash(flashPath, true, FlashAccess::ReadOnly);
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
    std::fprintf(reportStreamFor(skinPath),
                 "Changed: wrote %s%s: the header (%s, soft version %s) and %zu picture sections.\n",
                 outputName(skinPath).c_str(),
                 size >= 0 ? (" (" + std::to_string(size) + " bytes)").c_str() : "", flash.HardId().c_str(),
                 hexText(flash.FirmwareVersion(), 2).c_str(), table.size());
}

void runInfo(const std::string& skinPath, bool json) {
    requireSkinFile(skinPath);
    const IniDocument skin = IniDocument::load(skinPath);
    if (!skin.hasSection(kSkinHeaderSection))
        throw Failure(kCheckFailed, skinPath + ": not a skin: no [" + kSkinHeaderSection + "] section");
    const SkinHeader h = ReadSkinHeader(skin);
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
    for (const std::string& label : skinHeaderLabels(h))
        std::printf("%s\n", label.c_str());
    std::printf("Picture sections: %zu\n", sections.sections);
    if (sections.notConverting > 0)
        std::printf("Sections that do not convert: %zu (the first: %s)\n", sections.notConverting,
                    sections.firstProblem.c_str());
}

void runInsert(const std::string& flashPath, const std::string& skinPath, bool autoCrc, bool dryRun,
               bool noJournal) {
    requireSkinFile(skinPath);
    FullFlash flash = openFlash(flashPath, true, dryRun ? FlashAccess::ReadOnly : FlashAccess::ReadWrite);
    const PictureTable table = ReadPictureTable(flash);
    const SkinHeader header = ReadSkinHeader(skinPath);
    CommitGuard guard("skin-insert", {.journal = !noJournal});
    InsertOutcome out;
    {
        ProgressBar bar(dryRun ? "Checking" : "Inserting");
        out = InsertSkin(flash, table, header, skinPath, autoCrc, barOf(bar), dryRun,
                         commandLineSettings(guard));
    }
    printCrc(out.crc);
    if (out.kind != OutcomeKind::Done && out.picturesWritten == 0) {
        std::printf("Changed: nothing of the skin; %s.\n", crcSummary(out.crc).c_str());
        endWith(out, staleCrcNote(flash));
    }
    size_t bytes = 0;
    for (const SkinWrite& w : out.writes)
        bytes += w.bytes.size();
    const std::string skipped = std::to_string(out.sectionsEmpty) + " empty and " +
                                std::to_string(out.sectionsPastEnd) + " past the end of the dump skipped";
    if (dryRun) {
        std::printf("Checked %zu sections of %s: all fit this flash.\n", out.sectionsChecked,
                    skinPath.c_str());
        std::printf("Would write %zu pictures (%zu bytes, %zu of them different from the dump now); %s.\n",
                    out.writes.size(), bytes, out.bytesDiffering, skipped.c_str());
        std::printf("Changed: nothing (dry run).\n");
        return;
    }
    std::printf("Changed: wrote %zu pictures (%zu bytes) of %s into %s (%s); %s%s.\n", out.picturesWritten,
                out.bytesWritten, skinPath.c_str(), flashPath.c_str(), skipped.c_str(),
                crcSummary(out.crc).c_str(), journalNote(guard).c_str());
    if (out.kind != OutcomeKind::Done)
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
        bool noJournal = false;
    };
    auto o = std::make_shared<Options>();

    CLI::App* exp = app.add_subcommand("skin-export", "Write every picture of a dump into a new skin file");
    exp->add_option("FLASH", o->flash, "Full-flash dump (.bin)")->required();
    exp->add_option("OUT", o->skin,
                    "Skin file to write (.skn); an existing one is replaced whole; - is standard output")
        ->required();
    exp->callback([o] { runExport(o->flash, o->skin); });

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
    addNoJournalFlag(ins, o->noJournal);
    ins->callback([o] { runInsert(o->flash, o->skin, !o->noCrc, o->dryRun, o->noJournal); });
}

} // namespace x35::cli
