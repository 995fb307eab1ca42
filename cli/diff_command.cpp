#include "cli/cli_common.h"
#include "cli/json_output.h"
#include "skins/picture_set.h"

#include <cstdio>
#include <memory>

namespace x35::cli {

namespace {

std::string sizeOf(const PictureSet& set, size_t number) {
    const SetPicture& p = set.pictures[number - 1];
    return std::to_string(p.width) + " x " + std::to_string(p.height);
}

void runDiff(const std::string& pathA, const std::string& pathB, bool json) {
    const PictureSet a = readPictureSet(pathA);
    const PictureSet b = readPictureSet(pathB);
    const std::vector<PictureDifference> differences = comparePictureSets(a, b);

    if (json) {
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
                std::printf("%-9s only in %s\n", d.name.c_str(), d.inA ? "A" : "B");
            else if (d.sizeDiffers)
                std::printf("%-9s the size differs: %s | %s\n", d.name.c_str(), sizeOf(a, d.number).c_str(),
                            sizeOf(b, d.number).c_str());
            else
                std::printf("%-9s %s: %zu of %zu bytes differ\n", d.name.c_str(), sizeOf(a, d.number).c_str(),
                            d.bytesDiffering, d.bytesCompared);
        }
        if (differences.empty())
            std::printf("No picture differs.\n");
        else
            std::printf("%zu picture%s differ%s.\n", differences.size(), differences.size() == 1 ? "" : "s",
                        differences.size() == 1 ? "s" : "");
    }
    // As cmp does: 1 says that something differs, without being an error.
    if (!differences.empty())
        throw Failure(kCheckFailed, "");
}

} // namespace

void addDiffCommand(CLI::App& app) {
    struct Options {
        std::string a, b;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App* diff = app.add_subcommand(
        "diff", "List the pictures that differ between two dumps or skins (exit 1 when any differs)");
    diff->add_option("A", o->a, "A full-flash dump (.bin) or a skin (.skn)")->required();
    diff->add_option("B", o->b, "A full-flash dump (.bin) or a skin (.skn)")->required();
    diff->add_flag("--json", o->json, "Print one JSON object");
    diff->callback([o] { runDiff(o->a, o->b, o->json); });
}

} // namespace x35::cli
