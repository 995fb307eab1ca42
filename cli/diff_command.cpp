#include "cli/cli_common.h"
#include "change/journal_place.h"
#include "cli/cli_text.h"
#include "cli/json_output.h"
#include "cli/sheet_output.h"
#include "change/journal.h"
#include "skins/picture_set.h"

#include <cstdio>
#include <memory>

namespace x35::cli {

namespace {

std::string sizeOf(const PictureSet& set, size_t number) {
    const SetPicture& p = set.pictures[number - 1];
    return std::to_string(p.width) + " x " + std::to_string(p.height);
}

struct DiffRequest {
    std::string a, b;
    bool json = false;
    std::string sheet;
    bool quiet = false;
};

void runDiff(const DiffRequest& r) {
    const std::string& pathA = r.a;
    const std::string& pathB = r.b;
    if (!r.sheet.empty())
        requireSheetName(r.sheet, "the sheet");
    // With the sheet on standard output, the list goes to stderr.
    std::FILE* text = r.sheet.empty() ? stdout : reportStreamFor(r.sheet);
    if (r.json && text != stdout)
        throw Failure(kUsage, "--json and a sheet on standard output would mix; give the sheet a file name");
    const PictureSet a = readPictureSet(pathA);
    const PictureSet b = readPictureSet(pathB);
    for (const PictureSet* side : {&a, &b})
        if (side->kind == PictureSet::Kind::Dump && (side == &a || b.path != a.path))
            reportInterruptedChange(side->path);
    const std::vector<PictureDifference> differences = comparePictureSets(a, b);
    std::string wrote;
    if (!r.sheet.empty()) {
        // Neither side is ever a page of the sheet, nor a dump's journal: a skin or a dump given to compare
        // is as precious as one written to.
        OutputOptions output;
        for (const PictureSet* side : {&a, &b}) {
            output.protect(side->path, "compared here");
            if (side->kind == PictureSet::Kind::Dump) {
                const FullFlash dump(side->path, FlashAccess::ReadOnly);
                for (const std::string& name : locateJournal(dump).names)
                    output.protectName(name, "the journal of a flash compared here");
            }
        }
        wrote = writeSheetOutput(differenceCells(a, b, differences), SheetOptions{}, r.sheet, output);
    }

    if (r.json) {
        auto list = nlohmann::ordered_json::array();
        for (const PictureDifference& d : differences) {
            nlohmann::ordered_json item{{"name", d.name}, {"in_a", d.inA}, {"in_b", d.inB}};
            item["size_a"] = d.inA ? nlohmann::ordered_json::array(
                                         {a.pictures[d.number - 1].width, a.pictures[d.number - 1].height})
                                   : nlohmann::ordered_json();
            item["size_b"] = d.inB ? nlohmann::ordered_json::array(
                                         {b.pictures[d.number - 1].width, b.pictures[d.number - 1].height})
                                   : nlohmann::ordered_json();
            item["bytes_differing"] = d.bytesDiffering;
            item["bytes_compared"] = d.bytesCompared;
            list.push_back(std::move(item));
        }
        printJson({{"a", pathA}, {"b", pathB}, {"differing", std::move(list)}});
    } else {
        for (const PictureDifference& d : differences) {
            if (!d.inA || !d.inB)
                std::fprintf(text, "%-9s only in %s\n", d.name.c_str(), d.inA ? "A" : "B");
            else if (d.sizeDiffers)
                std::fprintf(text, "%-9s the size differs: %s | %s\n", d.name.c_str(),
                             sizeOf(a, d.number).c_str(), sizeOf(b, d.number).c_str());
            else
                std::fprintf(text, "%-9s %s: %zu of %zu bytes differ\n", d.name.c_str(),
                             sizeOf(a, d.number).c_str(), d.bytesDiffering, d.bytesCompared);
        }
        if (differences.empty())
            std::fprintf(text, "No picture differs.\n");
        else
            std::fprintf(text, "%zu picture%s differ%s.\n", differences.size(),
                         differences.size() == 1 ? "" : "s", differences.size() == 1 ? "s" : "");
    }
    if (!wrote.empty())
        Reporter(r.quiet).changed(r.json ? stderr : text,
                                  "Changed: " + wrote + "; A and B were not changed.");
    // As cmp does: 1 says that something differs, without being an error.
    if (!differences.empty())
        throw Failure(kCheckFailed, "");
}

} // namespace

void addDiffCommand(CLI::App& app) {
    auto o = std::make_shared<DiffRequest>();
    CLI::App* diff = app.add_subcommand(
        "diff", "List the pictures that differ between two dumps or skins (exit 1 when any differs)");
    diff->add_option("A", o->a, "A full-flash dump (.bin) or a skin (.skn)")->required();
    diff->add_option("B", o->b, "A full-flash dump (.bin) or a skin (.skn)")->required();
    diff->add_flag("--json", o->json, "Print one JSON object");
    diff->add_option("--sheet", o->sheet,
                     "Also draw each differing picture as A | B on PNG sheets (- is standard output)");
    addQuietFlag(*diff, o->quiet);
    diff->callback([o] { runDiff(*o); });
}

} // namespace x35::cli
