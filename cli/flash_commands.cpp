#include "base/error.h"
#include "base/hex_text.h"
#include "change/journal_place.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "flash/crc_pass.h"
#include "flash/demo_flash.h"
#include "flash/picture_table.h"

#include <memory>

namespace x35::cli {

namespace {

// Any model other than C3I is shown as S35, so a new PhoneModel value needs its own case here.
std::string modelName(PhoneModel model) {
    return model == PhoneModel::C3I ? "C3I (cm35)" : "S35 (s35)";
}

// XorWord comes first and SumWord second, the order crcHexJson keeps too, so an index means the
// same word in both arrays.
nlohmann::ordered_json crcJson(const FlashCrc& c) {
    return nlohmann::ordered_json::array({c.XorWord, c.SumWord});
}

// The pair as the text output writes it, digits only, for scripts that compare it with what they read.
nlohmann::ordered_json crcHexJson(const FlashCrc& c) {
    return nlohmann::ordered_json::array({hexText(c.XorWord, 4), hexText(c.SumWord, 4)});
}

struct InfoOptions {
    std::string flash;
    bool json = false;
};

// What info says of the CRC: "matches", "stale", "damaged" (the block table stops the check: exit 3, as
// crc gives it) or "absent" (a version below 0x20 carries none).
const char* crcState(bool hasCrc, bool known, const CrcResult& crc) {
    return !hasCrc ? "absent" : !known ? "damaged" : crc.matches ? "matches" : "stale";
}

CommandOutcome runInfo(Console& console, const InfoOptions& o) {
    CommandOutcome outcome;
    const FullFlash flash = openFlash(console, o.flash, Versions::Any, "skin-info SKIN", &outcome);
    const uint8_t version = flash.FirmwareVersion();
    const bool supported = isSupportedVersion(version);
    // A file too short for its table still shows the rest; its answer ends the command (outcome).
    size_t pictures = 0;
    try {
        pictures = supported ? ReadPictureTable(flash).size() : 0;
    } catch (const Error&) {
    }
    CrcResult crc;
    const bool hasCrc = version >= kFirstCrcVersion;
    bool crcKnown = false;
    std::string damage;
    if (hasCrc) {
        try {
            crc = CheckCrc(flash);
            crcKnown = true;
        } catch (const Error& e) {
            damage = e.what();
            // What the dump is stays worth showing; the CRC that cannot be computed ends it as crc ends.
            if (outcome.done())
                outcome.stop(e.kind(), e.what());
        }
    }
    const char* state = crcState(hasCrc, crcKnown, crc);

    if (o.json) {
        nlohmann::ordered_json crcValue = {{"state", state}};
        if (!damage.empty())
            crcValue["why"] = damage;
        if (crcKnown)
            crcValue = {{"computed", crcJson(crc.computed)},
                        {"computed_hex", crcHexJson(crc.computed)},
                        {"stored", crcJson(crc.stored)},
                        {"stored_hex", crcHexJson(crc.stored)},
                        {"match", crc.matches},
                        {"state", state}};
        console.json({{"file", o.flash},
                      {"firmware_version", version},
                      {"firmware_version_hex", hexText(version, 2)},
                      {"hard_id", flash.HardId()},
                      {"supported", supported},
                      {"pictures", pictures},
                      {"crc", crcValue}});
        return outcome;
    }
    console.line(Stream::Out, "File:             {}", o.flash);
    console.line(Stream::Out, "Firmware version: {}{}", hex0x(version, 2),
                 supported ? "" : "  (" + unsupportedVersionText(version) + ")");
    console.line(Stream::Out, "Model:            {}", modelName(flash.model()));
    console.line(Stream::Out, "Hard ID:          {}", flash.HardId());
    console.line(Stream::Out, "Pictures:         {}", pictures);
    if (!hasCrc) {
        console.line(Stream::Out, "CRC:              none (firmware versions below {} carry none)",
                     hex0x(kFirstCrcVersion, 2));
    } else if (crcKnown) {
        console.line(Stream::Out, "CRC computed:     {}", crcPairText(crc.computed));
        console.line(Stream::Out, "CRC stored:       {} ({})", crcPairText(crc.stored),
                     crc.matches ? "matches" : "stale: run x35skin-cli crc --fix " + shellQuoted(o.flash));
    } else {
        console.line(Stream::Out, "CRC:              damaged (its block table cannot be read)");
    }
    return outcome;
}

struct ListOptions {
    std::string flash;
    bool json = false;
    bool noHeader = false;
};

// One format for the header and the rows, so that the names stand over their columns.
constexpr const char* kListRow = "{:<9} {:>5} {:>6} {:>6} {:<10} {:>5}";

CommandOutcome runList(Console& console, const ListOptions& o) {
    CommandOutcome outcome;
    const FullFlash flash = openFlash(console, o.flash, Versions::Supported, "skin-info SKIN", &outcome);
    // A dump cut short of its table has no rows to show, only its answer.
    if (!outcome.done() && flash.size() <= pictureTableLocation(flash.model()).last)
        return outcome;
    const PictureTable table = ReadPictureTable(flash);
    if (o.json) {
        auto list = nlohmann::ordered_json::array();
        for (size_t k = 0; k < table.size(); ++k) {
            const PictureEntry& e = table.at(k);
            // The number as import and export take it, and whether the bytes lie past the dump's end.
            list.push_back({{"name", pictureName(k)},
                            {"number", k + 1},
                            {"width", e.Width},
                            {"height", e.Height},
                            {"padded_width", e.PaddedWidth()},
                            {"offset", e.FileOffset()},
                            {"offset_hex", e.offsetText()},
                            {"packed_size", e.PackedSize()},
                            {"past_end", !e.fitsInFile(flash.size())}});
        }
        console.json(list);
        return outcome;
    }
    if (!o.noHeader)
        console.line(Stream::Out, std::string_view(fmt::format(kListRow, "Picture", "Width", "Height",
                                                               "Padded", "Offset", "Bytes")));
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        console.line(Stream::Out,
                     std::string_view(fmt::format(kListRow, pictureName(k), e.Width, e.Height,
                                                  e.PaddedWidth(), "0x" + e.offsetText(), e.PackedSize())));
    }
    return outcome;
}

struct CrcOptions {
    std::string flash;
    bool fix = false;
    bool noJournal = false;
};

// Whether the dump carries a CRC at all; when not, says so, which is the whole answer.
bool carriesCrc(Console& console, const FullFlash& flash) {
    if (flash.FirmwareVersion() >= kFirstCrcVersion)
        return true;
    console.aside(Stream::Out, "Firmware version {} carries no CRC; nothing to check.",
                 hex0x(flash.FirmwareVersion(), 2));
    return false;
}

CommandOutcome runCrcCheck(Console& console, const CrcOptions& o) {
    CommandOutcome outcome;
    const FullFlash flash = openFlash(console, o.flash, Versions::Any, "skin-info SKIN", &outcome);
    if (!carriesCrc(console, flash))
        return outcome;
    CrcResult crc;
    try {
        crc = CheckCrc(flash);
    } catch (const Error& e) {
        // A file that is no dump has its answer already; the damaged table is one more sign of it.
        if (outcome.done())
            throw;
        return outcome;
    }
    // The exit code is the answer a script asks for; -q leaves the lines out.
    console.aside(Stream::Out, computedCrcLine(crc));
    console.aside(Stream::Out, storedCrcLine(crc.stored));
    if (!outcome.done())
        return outcome;
    if (!crc.problem.empty())
        outcome.stop(ErrorKind::Refused, crc.problem);
    else if (!crc.matches)
        outcome.stop(ErrorKind::Refused, o.flash + ": the stored CRC is stale; x35skin-cli crc --fix " +
                                             shellQuoted(o.flash) + " corrects it");
    else
        console.aside(Stream::Out, "The stored CRC matches.");
    return outcome;
}

CommandOutcome runCrcFix(Console& console, const CrcOptions& o) {
    const std::unique_ptr<WriteSession> session =
        openForWriting(console, o.flash, Versions::Any, journalingOf(o.noJournal));
    // What the recovery wrote back is told even when the command itself has nothing to write.
    const PutBackSaid putBackSaid(console, session->recovery());
    if (!carriesCrc(console, session->flash()))
        return {};
    // "CRC stored" is what the file held before the command; the Changed: line says what it becomes.
    const FlashCrc before = ReadStoredCrc(session->flash());
    const CommandOutcome pass =
        committing(*session, console, [&] { return CrcPass(*session, commandLineHow("crc --fix")); });
    const CrcResult& crc = *pass.crc.result;
    console.aside(Stream::Out, computedCrcLine(crc));
    console.aside(Stream::Out, storedCrcLine(before));
    // A pair that still differs after its one write-back is a check that fails (exit 3), as a stale pair
    // is for crc without --fix; nothing went wrong with the file.
    CommandOutcome outcome;
    if (!crc.problem.empty()) {
        outcome.stop(ErrorKind::Refused, crc.problem);
        return outcome;
    }
    const std::string journal = journalNote(console, *session);
    console.changed(Stream::Out,
                    changedLine(session->recovery(), crc.wrote ? "wrote the corrected CRC, which becomes " +
                                                                     crcPairText(crc.computed) + " (4 bytes at " +
                                                                     offsetText(kStoredCrcOffset) + ")" +
                                                                     journal + "."
                                                               : "nothing; the stored CRC already matches."));
    return outcome;
}

struct DemoOptions {
    std::string out;
    PhoneModel model = PhoneModel::C3I;
    unsigned version = 0x24;
    int layout = 0;
    bool force = false;
    bool parents = false;
};

CommandOutcome runDemo(Console& console, const DemoOptions& o) {
    DemoFlashOptions options;
    options.model = o.model;
    options.version = static_cast<uint8_t>(o.version); // hexByte keeps it below 0x100
    options.layout = o.layout;
    // The old file's journals are looked for before it is replaced (the state folder's is named after its
    // inode) and set aside only once the new flash is in place: a refusal or a failed write leaves both.
    prepareOutputFolder(o.out, o.parents);
    const std::vector<std::string> journals = journalsOfFile(o.out);
    WriteDemoFlash(o.out, options, o.force ? ExistingFile::Replace : ExistingFile::Refuse);
    const std::string layout = o.layout == 0 ? "" : ", layout " + std::to_string(o.layout);
    const std::string wrote = fmt::format("Wrote a demo {} flash, firmware version {}{}, to {}",
                                          hardIdOf(options.model), hex0x(options.version, 2), layout, o.out);
    CommandOutcome outcome;
    std::string setAside;
    for (const std::string& journal : journals) {
        try {
            setAside += (setAside.empty() ? "" : " and ") + quoted(setReplacedJournalAside(journal));
        } catch (const Error& e) {
            const std::string why = e.what();
            outcome.stop(ErrorKind::Failed, why + (why.ends_with('.') ? " " : ". ") + "The demo flash " +
                                                quoted(o.out) + " was written; that journal is the old " +
                                                "file's: move it away before working on the new one.");
        }
    }
    // Its Changed: line, which -q leaves out as every writing command's.
    if (setAside.empty())
        console.changed(Stream::Out, fmt::format("{}.", wrote));
    else
        console.changed(Stream::Out, fmt::format("{}; the old journal was set aside as {}.", wrote, setAside));
    return outcome;
}

} // namespace

// Each command's options and what runs it. Static rather than in the unnamed namespace, whose modelName
// would hide the --model check's.
static void addInfoCommand(CommandLine& line) {
    // The parser writes into this struct after the function has returned, and the lambda reads it
    // later still. The lambda's copy of the pointer keeps it alive; a local struct would leave
    // both with a dangling reference.
    auto info = std::make_shared<InfoOptions>();
    CLI::App* infoCommand =
        line.app.add_subcommand("info", "Show a dump's firmware version, model, picture count and CRC");
    line.reads(infoCommand->add_option("FLASH", info->flash, "Full-flash dump (.bin)")->required(),
               kDumpRole);
    infoCommand->add_flag("--json", info->json, "Print one JSON object");
    line.runs(infoCommand, [info](Console& console) { return runInfo(console, *info); });
}

static void addListCommand(CommandLine& line) {
    auto list = std::make_shared<ListOptions>();
    CLI::App* listCommand = line.app.add_subcommand("list", "List the pictures of a dump's picture table");
    line.reads(listCommand->add_option("FLASH", list->flash, "Full-flash dump (.bin)")->required(),
               kDumpRole);
    listCommand->add_flag("--json", list->json, "Print one JSON array");
    listCommand->add_flag("--no-header", list->noHeader, "Leave out the line that names the columns");
    line.runs(listCommand, [list](Console& console) { return runList(console, *list); });
}

static void addCrcCommand(CommandLine& line) {
    auto crc = std::make_shared<CrcOptions>();
    CLI::App* crcCommand =
        line.app.add_subcommand("crc", "Check the flash CRC; with --fix, correct a stale one");
    line.reads(crcCommand->add_option("FLASH", crc->flash, "Full-flash dump (.bin)")->required(), kDumpRole);
    // Kept so that --no-journal can be tied to it below; given without --fix, that flag is
    // answered with the message there.
    CLI::Option* fix =
        crcCommand->add_flag("--fix", crc->fix, "Write the computed CRC when the stored one is stale");
    line.addQuietFlag(crcCommand);
    line.needs(addNoJournalFlag(crcCommand, crc->noJournal), fix,
               "--no-journal goes with --fix; crc alone writes nothing");
    // The choice between checking and fixing is made when the command runs, since the flag has no
    // parsed value yet at registration.
    line.runs(crcCommand, [crc](Console& console) {
        return crc->fix ? runCrcFix(console, *crc) : runCrcCheck(console, *crc);
    });
}

static void addDemoCommand(CommandLine& line) {
    CLI::App& app = line.app;

    auto demo = std::make_shared<DemoOptions>();
    CLI::App* demoCommand =
        app.add_subcommand("demo", "Write a synthetic 4 MiB full flash to try the tool on");
    demoCommand->add_option("OUT", demo->out, "File to write")->required();
    demoCommand->add_option("--model", demo->model, "c3i (also c35i, cm35) or s35, in any case")
        ->type_name("MODEL")
        ->transform(modelName("--model"));
    demoCommand->add_option("--firmware", demo->version, "Firmware version byte, in hex (default 24)")
        ->type_name("HEX")
        ->transform(hexByte("--firmware"));
    demoCommand
        ->add_option("--layout", demo->layout,
                     "0 (default), or 1-" + std::to_string(kMaxDemoLayout) +
                         ": the same pictures at other offsets, as another firmware revision has them")
        ->type_name("N")
        ->transform(wholeNumber("--layout", 0, kMaxDemoLayout));
    demoCommand->add_flag("--force", demo->force,
                          "Replace an existing file; its journal is set aside as JOURNAL.replaced");
    line.addQuietFlag(demoCommand);
    addParentsFlag(demoCommand, demo->parents);
    line.runs(demoCommand, [demo](Console& console) { return runDemo(console, *demo); });
}

// A new command needs its own function like those above and a call here; without the call the
// parser does not know it.
void addFlashCommands(CommandLine& line) {
    addInfoCommand(line);
    addListCommand(line);
    addCrcCommand(line);
    addDemoCommand(line);
}

} // namespace x35::cli
