// What noticing another program's change costs: the session reads the dump whole when it opens (and again
// before a change only when the file's status says it may have changed), and the map of its blocks must
// cost no more than that read. And what the maps add to a journal.

#include "bench/bench_support.h"
#include "change/journal_format.h"
#include "change/journal_place.h"
#include "change/write_session.h"
#include "flash/picture_table.h"
#include "change/write_plan.h"
#include "flash/crc_pass.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace x35::bench {
namespace {

// Reading the dump whole, the floor, against hashing its blocks and comparing them with the journal's
// map after one byte changed: at most 1.0 of the floor. Sizes: 4 MiB (a C35i's flash) and 64 MiB.
void BM_NoticeOutsideChangeAgainstOneRead(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    const std::string path = scratchDir() + "/outside.bin";
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const FullFlash flash(path, FlashAccess::ReadOnly);
    std::vector<uint8_t> image = flash.read(0, size);
    const DumpMap then = mapOf(image);
    image[0x200000] ^= 0x55;
    double readSeconds = 0, noticeSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::vector<uint8_t> now = flash.read(0, size);
        const auto t1 = Clock::now();
        const std::vector<uint32_t> changed = changedBlocks(then, mapOf(image));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(now.data());
        benchmark::DoNotOptimize(changed.data());
        readSeconds += std::chrono::duration<double>(t1 - t0).count();
        noticeSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    reportAgainstFloor(state, "notice_ms", noticeSeconds, "read_ms", readSeconds); // ratio: at most 1
    std::remove(path.c_str());
}
BENCHMARK(BM_NoticeOutsideChangeAgainstOneRead)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

// The journal of a C35i demo dump after 32 changes of one picture each and 10 outside changes between them,
// as bytes: journal_bytes. Each record's map is 8 bytes per 4 KiB block (8 KiB for 4 MiB), and the journal
// keeps 32 records, outside changes among them.
void BM_JournalSizeWithOutsideChanges(benchmark::State& state) {
    const std::string path = scratchDir() + "/outside-journal.bin";
    for (auto _ : state) {
        WriteDemoFlash(path, {PhoneModel::C3I, 0x24}, ExistingFile::Replace);
        std::remove(journalPathOf(path).c_str());
        for (size_t k = 0; k < 32; ++k) {
            if (k % 3 == 1) {
                // Another program's byte, at a block of its own each time.
                std::FILE* raw = std::fopen(path.c_str(), "r+b");
                const unsigned char b = static_cast<unsigned char>(k);
                std::fseek(raw, static_cast<long>(0x200000 + k * 0x1000), SEEK_SET);
                std::fwrite(&b, 1, 1, raw);
                std::fclose(raw);
            }
            WriteSession session(path);
            const PictureEntry e = ReadPictureTable(session.flash()).at(k + 10);
            WritePlan plan;
            plan.add(e.FileOffset(), std::vector<uint8_t>(e.PackedSize(), static_cast<uint8_t>(k + 1)),
                     pictureName(k + 10));
            CommandOutcome outcome;
            session.apply({std::move(plan), CrcRule::Off}, outcome, {"import"});
        }
    }
    const uint64_t bytes = std::filesystem::file_size(journalPathOf(path));
    state.counters["journal_bytes"] = static_cast<double>(bytes);
    std::remove(journalPathOf(path).c_str());
    std::remove(path.c_str());
}
BENCHMARK(BM_JournalSizeWithOutsideChanges)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace x35::bench
