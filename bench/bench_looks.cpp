// The commands that only look: diff of two dumps and the gallery of a skin, each beside its floor.
#include "bench/bench_support.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_batch.h"
#include "skins/ini_file.h"
#include "skins/picture_set.h"
#include "skins/skin_commands.h"
#include "skins/skin_file.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace x35::bench {
namespace {

// Where a dump's picture bytes lie, so that the floor reads exactly them.
struct Span {
    uint64_t offset;
    size_t size;
};

std::vector<Span> pictureSpans(const std::string& path) {
    const FullFlash flash(path, FlashAccess::ReadOnly);
    const PictureTable table = ReadPictureTable(flash);
    std::vector<Span> spans;
    for (const PictureEntry& e : table.entries())
        if (e.fitsInFile(flash.size()))
            spans.push_back({e.FileOffset(), e.PackedSize()});
    return spans;
}

// Floor of a diff: open both files and read every picture's bytes with pread, nothing else.
size_t readFloor(const std::string& path, const std::vector<Span>& spans) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t total = 0;
    std::vector<uint8_t> buffer;
    for (const Span& s : spans) {
        buffer.resize(s.size);
        total += static_cast<size_t>(::pread(fd, buffer.data(), s.size, static_cast<off_t>(s.offset)));
    }
    ::close(fd);
    return total;
}

// diff of two S35 demo dumps that differ in one picture, against reading the same bytes. Target: ratio
// at most 2.
void BM_DiffS35AgainstReadingFloor(benchmark::State& state) {
    const std::string a = demoFlashPath(PhoneModel::S35);
    const std::string b = scratchDir() + "/diff-b.bin";
    std::filesystem::copy_file(a, b, std::filesystem::copy_options::overwrite_existing);
    const std::vector<Span> spans = pictureSpans(a);
    {
        const int fd = ::open(b.c_str(), O_WRONLY | O_CLOEXEC);
        const uint8_t byte = 0x5A;
        benchmark::DoNotOptimize(::pwrite(fd, &byte, 1, static_cast<off_t>(spans[4].offset)));
        ::close(fd);
    }
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(comparePictureSets(readPictureSet(a), readPictureSet(b)));
        ours += secondsSince(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(readFloor(a, spans) + readFloor(b, spans));
        base += secondsSince(t0);
    }
    reportAgainstFloor(state, "diff_ms", ours, "floor_ms", base); // ratio target: at most 2
}
BENCHMARK(BM_DiffS35AgainstReadingFloor)->Unit(benchmark::kMillisecond);

// The gallery of a whole S35 skin, the command as users run it (reading and parsing the skin, drawing,
// encoding and saving the pages), beside its floor: decoding the same pictures from their DATA text,
// already in memory. The ratio says what the skin's text, the sheet and the PNG cost on top.
void BM_GallerySkinS35AgainstDecodingFloor(benchmark::State& state) {
    const std::string skin = scratchDir() + "/gallery-s35.skn", out = scratchDir() + "/gallery-skin.png";
    std::vector<std::string> data;
    std::vector<std::pair<uint8_t, uint8_t>> sizes;
    {
        const FullFlash flash(demoFlashPath(PhoneModel::S35), FlashAccess::ReadOnly);
        const PictureTable table = ReadPictureTable(flash);
        ExportSkin(flash, table, skin, {});
        for (size_t k = 0; k < table.size(); ++k) {
            data.push_back(PackedHexText(flash, table, k));
            sizes.emplace_back(table.at(k).Width, table.at(k).Height);
        }
    }
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!runCliProcess({"gallery", skin, out, "-q"})) {
            state.SkipWithError("the gallery command failed");
            return;
        }
        ours += secondsSince(t0);
        t0 = Clock::now();
        for (size_t k = 0; k < data.size(); ++k)
            benchmark::DoNotOptimize(
                DecodePicture(DataTextToBytes(data[k]), sizes[k].first, sizes[k].second));
        base += secondsSince(t0);
    }
    reportAgainstFloor(state, "gallery_ms", ours, "floor_ms", base);
}
BENCHMARK(BM_GallerySkinS35AgainstDecodingFloor)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace x35::bench
