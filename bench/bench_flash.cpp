#include "bench/bench_support.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "change/write_plan.h"
#include "flash/picture_table.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace x35::bench {
namespace {


// The floor of a CRC pass: the same 16 KB pages read with pread into one buffer, and nothing else.
void readPagesOnly(int fd, const CrcBlockTable& table, std::vector<uint8_t>& buffer) {
    for (const CrcBlock& block : table.blocks) {
        uint32_t page = block.start / 0x4000;
        const uint32_t endPage = block.end / 0x4000;
        for (; page < endPage; ++page)
            benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), off_t{page} * 0x4000));
        if (block.end % 0x4000 != 0 && (block.start < block.end))
            benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), off_t{page} * 0x4000));
    }
    benchmark::ClobberMemory();
}

// Both in one run, so the ratio compares like with like (same cache state, same machine load).
void BM_CrcPassAgainstFloor(benchmark::State& state) {
    WriteSession session(demoFlashPath(PhoneModel::C3I));
    const FullFlash& flash = session.flash();
    const CrcBlockTable table = ReadCrcBlockTable(flash);
    const int fd = ::open(flash.path().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(0x4000);
    double crcSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        readPagesOnly(fd, table, buffer);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(CrcPass(session, {"crc --fix"}));
        const auto t2 = Clock::now();
        floorSeconds += std::chrono::duration<double>(t1 - t0).count();
        crcSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    ::close(fd);
    reportAgainstFloor(state, "crc_ms", crcSeconds, "floor_ms", floorSeconds); // ratio target: at most 1.5
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x400000);
}
BENCHMARK(BM_CrcPassAgainstFloor)->Unit(benchmark::kMillisecond);

void BM_ReadPictureTable(benchmark::State& state) {
    const FullFlash flash(demoFlashPath(state.range(0) == 0 ? PhoneModel::C3I : PhoneModel::S35));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadPictureTable(flash));
}
BENCHMARK(BM_ReadPictureTable)->Arg(0)->Arg(1)->ArgName("s35")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace x35::bench
