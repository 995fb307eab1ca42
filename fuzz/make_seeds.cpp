// Writes the seed inputs of the fuzz targets: a few small files per target, each one a shape the core
// must handle (the ordinary case, the damaged cases the checks exist for, the short and cut-off files).
//
//   make_seeds OUT_DIR     creates OUT_DIR/flash/, OUT_DIR/bmp/ and OUT_DIR/skin/

#include "fuzz/flash_input.h"
#include "fuzz/seeds.h"
#include "flash/demo_flash.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace x35;
using namespace x35::fuzz;

constexpr uint16_t kVersionInPage = kVersionOffset - kCrcTableOffset;
constexpr uint16_t kModelInPage = kModelOffset - kCrcTableOffset;

SeedList flashSeeds() {
    SeedList seeds;
    const auto add = [&](const std::string& name, const FlashInput& input) { seeds.push_back({name, input.encode()}); };

    // The demo's own table sums the whole file.
    const std::vector<uint8_t> demo = MakeDemoFlash({});
    const std::vector<uint8_t> demoTable(demo.begin() + kCrcTableOffset, demo.begin() + kCrcTableOffset + 6 * 8);
    add("demo-c3i", FlashInput{}.patch(kCrcPage, 0, demoTable));
    FlashInput s35;
    s35.flags = kS35Base;
    add("demo-s35", s35.patch(kCrcPage, 0, demoTable));
    add("base", {});
    // Three blocks, one across a page boundary, one over the stored pair, one over the excluded pair.
    add("three-blocks",
        FlashInput{}.patch(kCrcPage, 0, blockTable({{0x3FFC, 0x4004}, {0x36FFFC, 0x370000}, {0x7FFFC, 0x80000}})));
    add("empty-table", FlashInput{}.patch(kCrcPage, 0, blockTable({})));
    add("empty-and-page-end-blocks", FlashInput{}.patch(kCrcPage, 0, blockTable({{0x100, 0x100}, {0x4000, 0x8000}})));
    add("odd-start", FlashInput{}.patch(kCrcPage, 0, blockTable({{0x1001, 0x2000}})));
    add("end-before-start", FlashInput{}.patch(kCrcPage, 0, blockTable({{0x2000, 0x1000}})));
    add("end-past-file", FlashInput{}.patch(kCrcPage, 0, blockTable({{0x3FF000, 0x7FFFFFFE}})));
    add("no-terminator", FlashInput{}.patch(kCrcPage, 0, std::vector<uint8_t>(kVersionInPage, 0)));
    add("version-15", FlashInput{}.patch(kCrcPage, kVersionInPage, {0x15}));
    add("version-1f", FlashInput{}.patch(kCrcPage, kVersionInPage, {0x1F}));
    // A C3I image that says S35 reads the other model's table from the wrong place.
    add("c3i-says-s35", FlashInput{}.patch(kCrcPage, kModelInPage, {0x53}));
    add("entry-far-away", FlashInput{}.patch(kPictureTable, 0, {0xFF, 0xFF, 0, 0, 0xFF, 0x3F, 0xFF, 0xFF}));
    add("stored-crc", FlashInput{}.patch(kStoredCrc, 0, {0xDD, 0x23, 0xE1, 0xB5}));

    FlashInput cut;
    cut.flags = kTruncate;
    for (const uint32_t length : {0x36FFFEu, 0x354100u, 0x100000u, 0x7FF60u, 0u}) {
        cut.truncateTo = length;
        add("truncated-" + std::to_string(length), cut);
    }
    FlashInput shortFile;
    shortFile.flags = kShortFile;
    shortFile.bytes.assign(100, 0x24);
    add("short-file", shortFile);
    return seeds;
}

void writeSeeds(const fs::path& folder, const SeedList& seeds) {
    fs::create_directories(folder);
    for (const Seed& seed : seeds) {
        std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + (folder / seed.name).string());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUT_DIR\n");
        return 2;
    }
    try {
        const fs::path out = argv[1];
        writeSeeds(out / "flash", flashSeeds());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
