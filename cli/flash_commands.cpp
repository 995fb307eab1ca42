#include "base/error.h"
#include "base/hex_text.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "cli/json_output.h"
#include "flash/crc_pass.h"
#include "flash/demo_flash.h"
#include "flash/picture_table.h"

#include <cstdio>
#include <memory>

namespace x35::cli {

namespace {

std::string modelName(PhoneModel model) {
    return model == PhoneModel::C3I ? "C3I (cm35)" : "S35 (s35)";
}

nlohmann::ordered_json crcJson(const FlashCrc& c) {
    return nlohmann::ordered_json::array({c.XorWord, c.SumWord});
}

void runInfo(const std::string& path, bool json) {
    const FullFlash flash = openFlash(path, false);
    const uint8_t version = flash.FirmwareVersion();
    const bool supported = isSupportedVersion(version);
    const size_t pictures = supported ? ReadPictureTable(flash).size() : 0;
    CrcOutcome crc;
    std::string crcError;
    const bool hasCrc = version >= kFirstCrcVersion;
    if (hasCrc) {
        try {
            crc = CheckCrc(flash);
        } catch (const Error& e) {
            crcError = e.what();
        }
    }
    const bool crcKnown = hasCrc && crcError.empty();

    if (json) {
        nlohmann::ordered_json crcValue;
        if (crcKnown)
            crcValue = {
                {"computed", crcJson(crc.computed)}, {"stored", crcJson(crc.stored)}, {"match", crc.matches}};
        printJson({{"file", path},
                   {"firmware_version", version},
                   {"firmware_version_hex", hexText(version, 2)},
                   {"hard_id", flash.HardId()},
                   {"supported", supported},
                   {"pictures", pictures},
                   {"crc", crcValue}});
    } else {
        std::printf("File:             %s\n", path.c_str());
        std::printf("Firmware version: %s%s\n", hex0x(version, 2).c_str(),
                    supported ? "" : ("  (" + unsupportedVersionText(version) + ")").c_str());
        std::printf("Model:            %s\n", modelName(flash.model()).c_str());
        std::printf("Hard ID:          %s\n", flash.HardId().c_str());
        std::printf("Pictures:         %zu\n", pictures);
        if (!hasCrc) {
            std::printf("CRC:              none (firmware versions below %s carry none)\n",
                        hex0x(kFirstCrcVersion, 2).c_str());
        } else if (crcKnown) {
            std::printf("CRC computed:     %s\n", crcPairText(crc.computed).c_str());
            std::printf("CRC stored:       %s (%s)\n", crcPairText(crc.stored).c_str(),
                        crc.matches ? "matches" : "stale: run 'x35skin-cli crc --fix'");
        }
    }
    if (!crcError.empty())
        throw Failure(kCheckFailed, crcError);
}

void runList(const std::string& path, bool json) {
    const FullFlash flash = openFlash(path, true);
    const PictureTable table = ReadPictureTable(flash);
    if (json) {
        auto list = nlohmann::ordered_json::array();
        for (size_t k = 0; k < table.size(); ++k) {
            const PictureEntry& e = table.at(k);
            list.push_back({{"name", pictureName(k)},
                            {"width", e.Width},
                            {"height", e.Height},
                            {"padded_width", e.PaddedWidth()},
                            {"offset", e.FileOffset()},
                            {"packed_size", e.PackedSize()}});
        }
        printJson(list);
        return;
    }
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        std::printf("%-9s %3u %3u %3u 0x%s %5u\n", pictureName(k).c_str(), e.Width, e.Height, e.PaddedWidth(),
                    e.offsetText().c_str(), e.PackedSize());
    }
}

void runCrcCheck(const std::string& path) {
    const FullFlash flash = openFlash(path, false);
    if (flash.FirmwareVersion() < kFirstCrcVersion) {
        std::printf("Firmware version %s carries no CRC; nothing to check.\n",
                    hex0x(flash.FirmwareVersion(), 2).c_str());
        return;
    }
    const CrcOutcome crc = CheckCrc(flash);
    std::printf("%s\n%s\n", computedCrcLine(crc).c_str(), storedCrcLine(crc).c_str());
    if (!crc.problem.empty())
        throw Failure(kCheckFailed, crc.problem);
    if (!crc.matches)
        throw Failure(kCheckFailed, path + ": the stored CRC is stale; 'x35skin-cli crc --fix' corrects it");
    std::printf("The stored CRC matches.\n");
}

void runCrcFix(const std::string& path, bool noJournal, const Reporter& report) {
    const std::unique_ptr<WriteSession> session = openForWriting(path, false, noJournal);
    // What the recovery wrote back is told even when the command itself has nothing to write.
    const PutBackSaid putBackSaid(report, session->recovery());
    FullFlash& flash = session->flash();
    if (flash.FirmwareVersion() < kFirstCrcVersion) {
        std::printf("Firmware version %s carries no CRC; nothing to check.\n",
                    hex0x(flash.FirmwareVersion(), 2).c_str());
        return;
    }
    const CommitSettings settings = commandLineSettings(*session, "crc --fix");
    const CrcOutcome crc = committing(*session, report, [&] { return CrcPass(flash, settings.observer); });
    std::printf("%s\n%s\n", computedCrcLine(crc).c_str(), storedCrcLine(crc).c_str());
    if (!crc.problem.empty())
        throw Failure(kCheckFailed, crc.problem);
    const std::string journal = journalNote(*session);
    report.changed(stdout, changedLine(session->recovery(),
                                       crc.wrote ? "wrote the corrected CRC (4 bytes at " +
                                                       offsetText(kStoredCrcOffset) + ")" + journal + "."
                                                 : "nothing; the stored CRC already matches."));
}

void runCrc(const std::string& path, bool fix, bool noJournal, const Reporter& report) {
    if (fix)
        runCrcFix(path, noJournal, report);
    else
        runCrcCheck(path);
}

} // namespace

void addFlashCommands(CLI::App& app) {
    struct Options {
        std::string path;
        bool json = false;
        bool fix = false;
        bool noJournal = false;
        std::string model = "c3i";
        std::string version = "24";
        bool force = false;
        bool quiet = false;
        int layout = 0;
    };
    auto o = std::make_shared<Options>();

    CLI::App* info =
        app.add_subcommand("info", "Show a dump's firmware version, model, picture count and CRC");
    info->add_option("FLASH", o->path, "Full-flash dump (.bin)")->required();
    info->add_flag("--json", o->json, "Print one JSON object");
    info->callback([o] { runInfo(o->path, o->json); });

    CLI::App* list = app.add_subcommand("list", "List the pictures of a dump's picture table");
    list->add_option("FLASH", o->path, "Full-flash dump (.bin)")->required();
    list->add_flag("--json", o->json, "Print one JSON array");
    list->callback([o] { runList(o->path, o->json); });

    CLI::App* crc = app.add_subcommand("crc", "Check the flash CRC; with --fix, correct a stale one");
    crc->add_option("FLASH", o->path, "Full-flash dump (.bin)")->required();
    crc->add_flag("--fix", o->fix, "Write the computed CRC when the stored one is stale");
    addQuietFlag(*crc, o->quiet);
    addNoJournalFlag(crc, o->noJournal);
    crc->callback([o] {
        if (o->noJournal && !o->fix)
            throw Failure(kUsage, "--no-journal goes with --fix; crc alone writes nothing");
        runCrc(o->path, o->fix, o->noJournal, Reporter(o->quiet));
    });

    CLI::App* demo = app.add_subcommand("demo", "Write a synthetic 4 MiB full flash to try the tool on");
    demo->add_option("OUT", o->path, "File to write")->required();
    demo->add_option("--model", o->model, "c3i (also c35i, cm35) or s35, in any case");
    demo->add_option("--version", o->version, "Firmware version byte, in hex (default 24)");
    demo->add_option("--layout", o->layout,
                     "0 (default), or 1-" + std::to_string(kMaxDemoLayout) +
                         ": the same pictures at other offsets, as another firmware revision has them")
        ->check(CLI::Range(0, kMaxDemoLayout));
    demo->add_flag("--force", o->force, "Replace an existing file");
    demo->callback([o] {
        size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(o->version, &used, 16);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != o->version.size() || value > 0xFF ||
            o->version.find_first_of("+- ") != std::string::npos)
            throw Failure(kUsage, "--version takes a byte in hex (00 to FF), not '" + o->version + "'");
        DemoFlashOptions options;
        options.model = parseModelName(o->model);
        options.version = static_cast<uint8_t>(value);
        options.layout = o->layout;
        WriteDemoFlash(o->path, options, o->force);
        const std::string layout = o->layout == 0 ? "" : ", layout " + std::to_string(o->layout);
        std::printf("Wrote a demo %s flash, firmware version %s%s, to %s.\n", hardIdOf(options.model).c_str(),
                    hex0x(options.version, 2).c_str(), layout.c_str(), o->path.c_str());
    });
}

} // namespace x35::cli
