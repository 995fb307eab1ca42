#include "bench/bench_support.h"
#include "flash/crc_pass.h"
#include "flash/journal.h"
#include "flash/picture_table.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace x35::bench {
namespace {

using Clock = std::chrono::steady_clock;

// What a whole S35 skin insertion hands over: every picture's bytes and the CRC pair.
std::vector<JournalRange> wholeSkin(const FullFlash& flash, uint8_t fill) {
    const PictureTable table = ReadPictureTable(flash);
    std::vector<JournalRange> ranges;
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        if (e.PackedSize() > 0 && e.fitsInFile(flash.size()))
            ranges.push_back({e.FileOffset(), std::vector<uint8_t>(e.PackedSize(), fill), pictureName(k)});
    }
    ranges.push_back({kStoredCrcOffset, std::vector<uint8_t>(4, fill), ""});
    return ranges;
}

// Both in one run, so the ratio compares like with like. The fills alternate so that every commit
// changes every byte it writes, and the journal soon holds its full 32 changes, as in long use.
void BM_JournaledCommitAgainstPlainWrite(benchmark::State& state) {
    const std::string path = scratchDir() + "/journal-s35.bin";
    WriteDemoFlash(path, {PhoneModel::S35, 0x24}, true);
    std::remove(journalPathOf(path).c_str());
    FullFlash flash(path);
    const std::vector<JournalRange> ranges[2] = {wholeSkin(flash, 0x55), wholeSkin(flash, 0xAA)};
    double journaledSeconds = 0, plainSeconds = 0;
    int turn = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const JournalRange& r : ranges[turn])
            flash.write(r.offset, r.bytes);
        flash.sync();
        const auto t1 = Clock::now();
        journaledWrite(flash, "skin-insert", ranges[1 - turn]);
        const auto t2 = Clock::now();
        turn = 1 - turn;
        plainSeconds += std::chrono::duration<double>(t1 - t0).count();
        journaledSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["journaled_ms"] = benchmark::Counter(journaledSeconds * 1e3 / state.iterations());
    state.counters["plain_ms"] = benchmark::Counter(plainSeconds * 1e3 / state.iterations());
    state.counters["ratio"] = benchmark::Counter(journaledSeconds / plainSeconds); // target: at most 2
}
BENCHMARK(BM_JournaledCommitAgainstPlainWrite)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace x35::bench
