#include "bench/bench_support.h"
#include "flash/picture_table.h"
#include "pictures/gallery.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_file.h"
#include "pictures/png_writer.h"
#include "pictures/sheet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <vector>

namespace x35::bench {
namespace {

// Peak resident memory of the whole gallery command, run as its own process so that nothing this
// benchmark holds counts; -1 when the command failed.
double galleryPeakMiB(const std::string& flash, const std::string& out) {
    rusage usage{};
    if (!runCliProcess({"gallery", flash, out}, &usage))
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

// The whole gallery (reading and decoding every picture, drawing, encoding, saving every page) side by
// side with its floor: the same pages' rows, already drawn and packed in memory, given to the PNG
// encoder once. Target: ratio at most 1.5, peak memory under 64 MiB.
void BM_GalleryLargestS35AgainstPngFloor(benchmark::State& state) {
    const std::string out = scratchDir() + "/gallery.png";
    // First, while this process does not hold the flash open (and locked).
    const double peakMiB = galleryPeakMiB(largestPictureFlashPath(), out);
    const FullFlash flash(largestPictureFlashPath());
    const PictureTable table = ReadPictureTable(flash);
    const std::vector<SheetCell> cells = GalleryCells(flash, table);
    const SheetLayout layout = LayoutSheet(cells, {});
    std::vector<std::vector<std::vector<uint8_t>>> rows(layout.pages.size());
    for (size_t p = 0; p < layout.pages.size(); ++p)
        PaintSheetPage(cells, layout, p,
                       [&](std::span<const uint8_t> row) { rows[p].emplace_back(row.begin(), row.end()); });

    double gallerySeconds = 0, floorSeconds = 0;
    size_t pages = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (size_t p = 0; p < layout.pages.size(); ++p) {
            PalettePngWriter png(layout.pages[p].width, layout.pages[p].height, kSheetPalette,
                                 kSheetBitDepth);
            for (const auto& row : rows[p])
                png.writeRow(row);
            benchmark::DoNotOptimize(png.finish());
        }
        const auto t1 = Clock::now();
        const std::vector<SheetCell> drawn = GalleryCells(flash, table);
        pages = WriteSheet(drawn, LayoutSheet(drawn, {}), out,
                           [](const std::string& path, std::span<const uint8_t> bytes) {
                               SavePictureBytes(path, bytes);
                           })
                    .outputs.size();
        const auto t2 = Clock::now();
        floorSeconds += std::chrono::duration<double>(t1 - t0).count();
        gallerySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    reportAgainstFloor(state, "gallery_ms", gallerySeconds, "floor_ms", floorSeconds);
    state.counters["pages"] = benchmark::Counter(static_cast<double>(pages));
    state.counters["peak_MiB"] = benchmark::Counter(peakMiB);
}
BENCHMARK(BM_GalleryLargestS35AgainstPngFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

// export --all of the S35 demo's pictures into a fresh folder beside cp -r of the same files into another:
// every file staged, all flushed in one wait, all renamed, the folder flushed and listed once. Target: ratio
// at most 2. cpu_ratio compares the processor time of each (cp's as its process's), which the waits for a
// shared disk disturb less.
void BM_ExportAllAgainstCopy(benchmark::State& state) {
    const FullFlash flash(demoFlashPath(PhoneModel::S35), FlashAccess::ReadOnly);
    const PictureTable table = ReadPictureTable(flash);
    const std::string ours = scratchDir() + "/all", copy = scratchDir() + "/copy";
    double exportSeconds = 0, copySeconds = 0, exportCpu = 0, copyCpu = 0;
    size_t written = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(ours);
        std::filesystem::remove_all(copy);
        auto t0 = Clock::now();
        const double cpu0 = processorSeconds();
        written = ExportAllPictures(flash, table, ours, PictureFormat::Bmp, {}).outputs.size();
        exportCpu += processorSeconds() - cpu0;
        exportSeconds += secondsSince(t0);
        rusage usage{};
        t0 = Clock::now();
        if (!runProcess({"cp", "-r", ours, copy}, &usage))
            state.SkipWithError("cp -r failed");
        copySeconds += secondsSince(t0);
        copyCpu += processorSeconds(usage);
    }
    reportAgainstFloor(state, "export_ms", exportSeconds, "cp_ms", copySeconds);
    reportProcessorRatio(state, exportCpu, copyCpu);
    state.counters["files"] = benchmark::Counter(static_cast<double>(written));
}
BENCHMARK(BM_ExportAllAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace x35::bench
