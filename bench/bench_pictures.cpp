#include "bench/bench_support.h"
#include "flash/picture_table.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_batch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

namespace x35::bench {
namespace {


// One picture's packed bytes with its size, as the codec is given them.
struct Packed {
    std::vector<uint8_t> bytes;
    uint8_t width, height;
};

std::vector<Packed> demoPictures() {
    const FullFlash flash(demoFlashPath(PhoneModel::S35));
    const PictureTable table = ReadPictureTable(flash);
    std::vector<Packed> out;
    for (const PictureEntry& e : table.entries())
        if (e.fitsInFile(flash.size()))
            out.push_back({ReadPackedBytes(flash, e), e.Width, e.Height});
    return out;
}

std::vector<Packed> bigPicture() {
    std::vector<uint8_t> bytes(32 * 255);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37);
    return {{bytes, 255, 255}};
}

// The floor of both directions is copying the pixel memory that a decoded picture takes: the codec can
// hardly touch its pixels faster than memcpy moves them. Codec and floor run in the same loop so the
// ratio compares like with like.
void runCodec(benchmark::State& state, const std::vector<Packed>& pictures, bool encode) {
    std::vector<Picture> decoded;
    size_t pixelBytes = 0;
    for (const Packed& p : pictures) {
        decoded.push_back(DecodePicture(p.bytes, p.width, p.height));
        pixelBytes += decoded.back().pixels.size() * sizeof(uint32_t);
    }
    std::vector<uint8_t> from(pixelBytes, 0x5A), to(pixelBytes);
    double codecSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), pixelBytes);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        if (encode) {
            for (const Picture& p : decoded)
                benchmark::DoNotOptimize(EncodePicture(p));
        } else {
            for (const Packed& p : pictures)
                benchmark::DoNotOptimize(DecodePicture(p.bytes, p.width, p.height));
        }
        const auto t2 = Clock::now();
        floorSeconds += std::chrono::duration<double>(t1 - t0).count();
        codecSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    reportAgainstFloor(state, "codec_us", codecSeconds, "floor_us", floorSeconds, 1e6);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelBytes));
}

void BM_Decode255x255(benchmark::State& state) {
    runCodec(state, bigPicture(), false);
}
void BM_Encode255x255(benchmark::State& state) {
    runCodec(state, bigPicture(), true);
}
void BM_DecodeAllPicturesS35(benchmark::State& state) {
    runCodec(state, demoPictures(), false);
}
void BM_EncodeAllPicturesS35(benchmark::State& state) {
    runCodec(state, demoPictures(), true);
}
BENCHMARK(BM_Decode255x255)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode255x255)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAllPicturesS35)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeAllPicturesS35)->Unit(benchmark::kMicrosecond);

// Every picture of an S35 demo flash to its own BMP file, each written through a temporary file and
// renamed, as "Save" and export --all do.
void BM_ExportAllS35ToBmp(benchmark::State& state) {
    const FullFlash flash(demoFlashPath(PhoneModel::S35));
    const PictureTable table = ReadPictureTable(flash);
    const std::string dir = scratchDir() + "/export";
    std::filesystem::create_directories(dir);
    size_t files = 0;
    for (auto _ : state)
        files = ExportAllPictures(flash, table, dir, PictureFormat::Bmp).outputs.size();
    state.counters["files"] = benchmark::Counter(static_cast<double>(files));
    state.counters["table_entries"] = benchmark::Counter(static_cast<double>(table.size()));
}
BENCHMARK(BM_ExportAllS35ToBmp)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace x35::bench
