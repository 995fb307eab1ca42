#include "change/journal.h"
#include "change/journal_place.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "cli/sheet_output.h"
#include "skins/picture_set.h"

#include <memory>
#include <utility>

namespace x35::cli {

namespace {

std::string sizeOf(const PictureSet& set, size_t number) {
    const SetPicture& p = set.pictures[number - 1];
    if (!p.sizeKnown)
        return "unknown";
    return std::to_string(p.width) + " x " + std::to_string(p.height);
}

struct DiffOptions {
    std::string a, b;
    bool json = false;
    std::string sheet;
    bool parents = false;
};

// Neither side is ever a page of the sheet or the place of standard output, nor a dump's journal: a skin
// or a dump given to compare is as precious as one written to.
OutputOptions sidesOf(const PictureSet& a, const PictureSet& b) {
    OutputOptions sides;
    for (const PictureSet* side : {&a, &b}) {
        sides.protect(side->path, "compared here");
        if (side->kind == PictureSet::Kind::Dump) {
            const FullFlash dump(side->path, FlashAccess::ReadOnly);
            for (const std::string& name : locateJournal(dump).names)
                sides.protectName(name, "the journal of a flash compared here");
        }
    }
    return sides;
}

void printDifferences(Console& console, Stream text, const PictureSet& a, const PictureSet& b,
                      const std::vector<PictureDifference>& differences) {
    for (const PictureDifference& d : differences) {
        if (!d.inA || !d.inB)
            console.line(text, "{:<9} only in {}", d.name, d.inA ? "A" : "B");
        else if (d.sizeDiffers)
            console.line(text, "{:<9} the size differs: {} | {}", d.name, sizeOf(a, d.number),
                         sizeOf(b, d.number));
        else
            console.line(text, "{:<9} {}: {} of {} bytes differ", d.name, sizeOf(a, d.number),
                         d.bytesDiffering, d.bytesCompared);
    }
    if (differences.empty())
        console.line(text, "No picture differs.");
    else
        console.line(text, "{} picture{} differ{}.", differences.size(), differences.size() == 1 ? "" : "s",
                     differences.size() == 1 ? "s" : "");
}

nlohmann::ordered_json differencesJson(const PictureSet& a, const PictureSet& b,
                                       const std::vector<PictureDifference>& differences) {
    const auto sizeJson = [](const PictureSet& set, const PictureDifference& d, bool in) {
        return in && set.pictures[d.number - 1].sizeKnown
                   ? nlohmann::ordered_json::array(
                         {set.pictures[d.number - 1].width, set.pictures[d.number - 1].height})
                   : nlohmann::ordered_json();
    };
    auto list = nlohmann::ordered_json::array();
    for (const PictureDifference& d : differences) {
        nlohmann::ordered_json item{{"name", d.name}, {"in_a", d.inA}, {"in_b", d.inB}};
        item["size_a"] = sizeJson(a, d, d.inA);
        item["size_b"] = sizeJson(b, d, d.inB);
        item["bytes_differing"] = d.bytesDiffering;
        item["bytes_compared"] = d.bytesCompared;
        list.push_back(std::move(item));
    }
    return {{"a", a.path}, {"b", b.path}, {"differing", std::move(list)}};
}

// Where the list goes: standard output, or stderr when the sheet is on standard output.
Stream listStreamFor(const DiffOptions& o) {
    if (!o.sheet.empty()) {
        requireSheetName(o.sheet, "the sheet");
        prepareOutputFolder(o.sheet, o.parents);
    }
    const Stream text = o.sheet.empty() ? Stream::Out : reportStreamFor(o.sheet);
    if (o.json && text != Stream::Out)
        throw Error("--json and a sheet on standard output would mix; give the sheet a file name",
                    ErrorKind::Usage);
    return text;
}

// Both sides read before either's notices are said, so that a side that cannot be read ends it first.
std::pair<PictureSet, PictureSet> readSides(Console& console, const DiffOptions& o) {
    std::pair<PictureSet, PictureSet> sides{readPictureSet(o.a), readPictureSet(o.b)};
    for (const PictureSet* side : {&sides.first, &sides.second})
        for (const std::string& notice : side->notices)
            console.notice(notice);
    return sides;
}

// A change that a dump compared here was left in the middle of is said once, for a dump on both sides too.
void reportInterruptedChanges(Console& console, const PictureSet& a, const PictureSet& b) {
    for (const PictureSet* side : {&a, &b})
        if (side->kind == PictureSet::Kind::Dump && (side == &a || b.path != a.path))
            reportInterruptedChange(console, side->path);
}

// The differences as the list or JSON, after the sheet when one is asked for.
void reportDifferences(Console& console, Stream text, const DiffOptions& o, const PictureSet& a,
                       const PictureSet& b, const OutputOptions& sides,
                       const std::vector<PictureDifference>& differences) {
    std::string wrote;
    if (!o.sheet.empty())
        wrote = writeSheetOutput(differenceCells(a, b, differences), SheetOptions{}, o.sheet, sides);
    if (o.json)
        console.json(differencesJson(a, b, differences));
    else
        printDifferences(console, text, a, b, differences);
    if (!wrote.empty())
        console.changed(o.json ? Stream::Err : text, "Changed: " + wrote + ", A: " + o.a + " | B: " + o.b +
                                                         "; A and B were not changed.");
}

CommandOutcome runDiff(Console& console, const DiffOptions& o) {
    const Stream text = listStreamFor(o);
    const auto [a, b] = readSides(console, o);
    const OutputOptions sides = sidesOf(a, b);
    console.keepClearOf(sides);
    reportInterruptedChanges(console, a, b);
    const std::vector<PictureDifference> differences = comparePictureSets(a, b);
    reportDifferences(console, text, o, a, b, sides, differences);
    // As cmp does: 1 says that something differs, without being an error, and without a line of its own.
    CommandOutcome outcome;
    if (!differences.empty())
        outcome.stop(ErrorKind::Refused, "");
    return outcome;
}

} // namespace

void addDiffCommand(CommandLine& line) {
    auto o = std::make_shared<DiffOptions>();
    CLI::App* diff = line.app.add_subcommand(
        "diff", "List the pictures that differ between two dumps or skins (exit 1 when any differs)");
    line.reads(diff->add_option("A", o->a, "A full-flash dump (.bin) or a skin (.skn)")->required(),
               "compared here");
    line.reads(diff->add_option("B", o->b, "A full-flash dump (.bin) or a skin (.skn)")->required(),
               "compared here");
    diff->add_flag("--json", o->json, "Print one JSON object");
    CLI::Option* sheet = diff->add_option("--sheet", o->sheet,
                     "Also draw each differing picture as A | B on PNG sheets (- is standard output)")
        ->type_name("SHEET");
    line.needs(addParentsFlag(diff, o->parents), sheet, "--parents goes with --sheet: the sheet is the one "
                                                          "file diff writes");
    line.addQuietFlag(diff);
    line.runs(diff, [o](Console& console) { return runDiff(console, *o); });
}

} // namespace x35::cli
