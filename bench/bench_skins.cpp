#include "base/hex_text.h"
#include "bench/bench_support.h"
#include "flash/demo_flash.h"
#include "flash/picture_table.h"
#include "skins/skin_commands.h"
#include "skins/skin_file.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace x35::bench {
namespace {

// A private copy, since the insertion writes into it.
std::string flashCopy(int kind) {
    const std::string source = kind == 0 ? demoFlashPath(PhoneModel::S35) : largestPictureFlashPath();
    const std::string copy = scratchDir() + (kind == 0 ? "/skins-s35.bin" : "/skins-s35-255.bin");
    // The library may enter a benchmark function several times while it settles the iteration
    // count, so an existing copy is overwritten and each entry starts from the source's bytes.
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

void writeOnce(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::fsync(fd);
    ::close(fd);
}

// Floor of an export: the same picture bytes, already in memory, hex-encoded into one buffer that is
// written (and flushed, as the export flushes) once.
void exportFloor(const std::vector<std::vector<uint8_t>>& pictures, const std::string& path) {
    // Two characters are counted per byte, so pictures of 100 and 50 packed bytes reserve 300;
    // reserving up front keeps buffer regrowth out of the floor's time.
    size_t size = 0;
    for (const auto& p : pictures)
        size += 2 * p.size();
    std::string text;
    text.reserve(size);
    for (const auto& p : pictures)
        text += hexBytes(p);
    writeOnce(path, text);
}

// Floor of an insertion: the same hex text parsed into bytes in one go and written (and flushed) once.
void insertFloor(const std::string& hex, int fd, uint64_t at) {
    std::vector<uint8_t> bytes = DataTextToBytes(hex);
    benchmark::DoNotOptimize(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)));
    ::fdatasync(fd);
}

void BM_SkinExportAgainstFloor(benchmark::State& state) {
    const std::string flashPath = flashCopy(static_cast<int>(state.range(0)));
    const FullFlash flash(flashPath);
    const PictureTable table = ReadPictureTable(flash);
    std::vector<std::vector<uint8_t>> pictures;
    for (const PictureEntry& e : table.entries())
        pictures.push_back(ReadPackedBytes(flash, e));
    const std::string skin = scratchDir() + "/bench.skn", floor = scratchDir() + "/floor.hex";
    double ours = 0, base = 0, oursCpu = 0, baseCpu = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        double cpu0 = processorSeconds();
        ExportSkin(flash, table, skin, {});
        oursCpu += processorSeconds() - cpu0;
        ours += secondsSince(t0);
        t0 = Clock::now();
        cpu0 = processorSeconds();
        exportFloor(pictures, floor);
        baseCpu += processorSeconds() - cpu0;
        base += secondsSince(t0);
    }
    reportAgainstFloor(state, "export_ms", ours, "floor_ms", base); // ratio target: at most 2
    reportProcessorRatio(state, oursCpu, baseCpu);
}
BENCHMARK(BM_SkinExportAgainstFloor)->Arg(0)->Arg(1)->ArgName("big255")->Unit(benchmark::kMillisecond);

void BM_SkinInsertAgainstFloor(benchmark::State& state) {
    const std::string flashPath = flashCopy(static_cast<int>(state.range(0)));
    const std::string skin = scratchDir() + "/insert.skn";
    std::string hex;
    uint64_t at = 0;
    {
        const FullFlash flash(flashPath);
        const PictureTable table = ReadPictureTable(flash);
        ExportSkin(flash, table, skin, {});
        for (size_t k = 0; k < table.size(); ++k)
            if (table.at(k).fitsInFile(flash.size()))
                hex += PackedHexText(flash, table, k);
        at = table.at(0).FileOffset();
    }
    // The insertion alone, as the floor writes alone: no journal, no proof.
    WriteSession session(flashPath, {.journal = false, .proof = false});
    const FullFlash& flash = session.flash();
    const PictureTable table = ReadPictureTable(flash);
    const SkinHeader header = ReadSkinHeader(skin);
    const int fd = ::open(flashPath.c_str(), O_WRONLY | O_CLOEXEC);
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(
            InsertSkin(session, table, {.header = header, .skinPath = skin, .autoCrc = false}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass}));
        ours += secondsSince(t0);
        t0 = Clock::now();
        insertFloor(hex, fd, at);
        base += secondsSince(t0);
    }
    ::close(fd);
    reportAgainstFloor(state, "insert_ms", ours, "floor_ms", base); // ratio target: at most 2
}
BENCHMARK(BM_SkinInsertAgainstFloor)->Arg(0)->Arg(1)->ArgName("big255")->Unit(benchmark::kMillisecond);

// Growth from the demo's pictures to 255 x 255 ones (about 16 times the bytes): at most 20-fold.
void BM_SkinGrowth(benchmark::State& state) {
    struct Run {
        explicit Run(const std::string& path) : session(path, {.journal = false, .proof = false}) {}
        WriteSession session;
        const FullFlash& flash = session.flash();
        PictureTable table = ReadPictureTable(flash);
        std::string skin;
        SkinHeader header;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (int kind = 0; kind < 2; ++kind) {
        auto run = std::make_unique<Run>(flashCopy(kind));
        run->skin = scratchDir() + "/growth" + std::to_string(kind) + ".skn";
        ExportSkin(run->flash, run->table, run->skin, {});
        run->header = ReadSkinHeader(run->skin);
        runs.push_back(std::move(run));
    }
    double exportSeconds[2] = {0, 0}, insertSeconds[2] = {0, 0};
    for (auto _ : state) {
        for (int kind = 0; kind < 2; ++kind) {
            Run& r = *runs[static_cast<size_t>(kind)];
            auto t0 = Clock::now();
            ExportSkin(r.flash, r.table, r.skin, {});
            exportSeconds[kind] += secondsSince(t0);
            t0 = Clock::now();
            benchmark::DoNotOptimize(
                InsertSkin(r.session, r.table, {.header = r.header, .skinPath = r.skin, .autoCrc = false}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass}));
            insertSeconds[kind] += secondsSince(t0);
        }
    }
    state.counters["export_growth"] = exportSeconds[1] / exportSeconds[0]; // target: at most 20
    state.counters["insert_growth"] = insertSeconds[1] / insertSeconds[0]; // target: at most 20
}
BENCHMARK(BM_SkinGrowth)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace x35::bench
