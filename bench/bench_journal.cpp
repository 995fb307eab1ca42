#include "bench/bench_support.h"
#include "change/flash_pen.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "flash/picture_table.h"
#include "skins/skin_commands.h"
#include "skins/skin_file.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace x35::bench {
namespace {


// What a whole S35 skin insertion hands over: every picture's bytes and the CRC pair.
std::vector<JournalRange> wholeSkin(const FullFlash& flash, uint8_t fill) {
    const PictureTable table = ReadPictureTable(flash);
    std::vector<JournalRange> ranges;
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        if (e.PackedSize() > 0 && e.fitsInFile(flash.size()))
            ranges.push_back({e.FileOffset(), std::vector<uint8_t>(e.PackedSize(), fill), pictureName(k)});
    }
    ranges.push_back({kStoredCrcOffset, std::vector<uint8_t>(4, fill), kCrcRangeName});
    return ranges;
}

// Both in one run, so the ratio compares like with like. The fills alternate so that every commit
// changes every byte it writes, and the journal soon holds its full 32 changes, as in long use. The
// journaled commit is made as the writing session makes it, from the dump's bytes and map it holds since
// its opening (one read of the dump per session, not one per change); the plain write writes the bytes
// the dump already holds, so that copy stays the dump's.
void BM_JournaledCommitAgainstPlainWrite(benchmark::State& state) {
    const std::string path = scratchDir() + "/journal-s35.bin";
    WriteDemoFlash(path, {PhoneModel::S35, 0x24}, ExistingFile::Replace);
    std::remove(journalPathOf(path).c_str());
    FullFlash flash(path);
    const std::vector<JournalRange> ranges[2] = {wholeSkin(flash, 0x55), wholeSkin(flash, 0xAA)};
    for (const JournalRange& r : ranges[0])
        FlashPen::write(flash, r.offset, r.bytes);
    FlashPen::sync(flash);
    DumpImage image{flash.read(0, flash.size()), {}};
    image.map = mapOf(image.bytes);
    double journaledSeconds = 0, plainSeconds = 0;
    int turn = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const JournalRange& r : ranges[turn])
            FlashPen::write(flash, r.offset, r.bytes);
        FlashPen::sync(flash);
        const auto t1 = Clock::now();
        journaledWrite(flash, "skin-insert", ranges[1 - turn], &image);
        const auto t2 = Clock::now();
        turn = 1 - turn;
        plainSeconds += std::chrono::duration<double>(t1 - t0).count();
        journaledSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    reportAgainstFloor(state, "journaled_ms", journaledSeconds, "plain_ms", plainSeconds); // ratio: at most 2
}
BENCHMARK(BM_JournaledCommitAgainstPlainWrite)->Unit(benchmark::kMillisecond);

// Two skins of the S35 demo flash whose every picture differs from the other's, so that each insertion
// changes every byte it writes.
std::vector<std::string> twoSkins(const std::string& path) {
    std::vector<std::string> skins;
    for (const uint8_t fill : {uint8_t{0x55}, uint8_t{0xAA}}) {
        FullFlash flash(path);
        for (const JournalRange& r : wholeSkin(flash, fill))
            FlashPen::write(flash, r.offset, r.bytes);
        const std::string skin = scratchDir() + "/whole-" + std::to_string(fill) + ".skn";
        ExportSkin(flash, ReadPictureTable(flash), skin, {});
        skins.push_back(skin);
    }
    return skins;
}

// A whole S35 skin-insert (parse, check, plan, CRC, commit) three ways in one run: as the command line runs
// it (journal and proof), with --no-journal (the proof alone), and with neither.
void BM_SkinInsertJournalAndProof(benchmark::State& state) {
    const std::string path = scratchDir() + "/guarded-s35.bin";
    WriteDemoFlash(path, {PhoneModel::S35, 0x24}, ExistingFile::Replace);
    std::remove(journalPathOf(path).c_str());
    const std::vector<std::string> skins = twoSkins(path);
    const SkinHeader header = ReadSkinHeader(skins[0]);
    const SessionOptions ways[3] = {{true, true}, {false, true}, {false, false}};
    double seconds[3] = {0, 0, 0};
    int turn = 0;
    for (auto _ : state) {
        for (int way = 0; way < 3; ++way) {
            // The opening (a lock, the journal found, the dump hashed once) is not what is measured.
            state.PauseTiming();
            WriteSession session(path, ways[way]);
            const PictureTable table = ReadPictureTable(session.flash());
            const ApplyHow how{"skin-insert", AfterRefusal::WriteNothing};
            state.ResumeTiming();
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(
                InsertSkin(session, table, {.header = header, .skinPath = skins[turn]}, how));
            seconds[way] += std::chrono::duration<double>(Clock::now() - t0).count();
            turn = 1 - turn;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["journaled_ms"] = benchmark::Counter(seconds[0] * 1e3 / n);
    state.counters["no_journal_ms"] = benchmark::Counter(seconds[1] * 1e3 / n);
    state.counters["no_proof_ms"] = benchmark::Counter(seconds[2] * 1e3 / n);
    state.counters["journal_ratio"] = benchmark::Counter(seconds[0] / seconds[1]); // target: at most 2
    state.counters["proof_ratio"] = benchmark::Counter(seconds[1] / seconds[2]);   // target: at most 1.3
}
BENCHMARK(BM_SkinInsertJournalAndProof)->Unit(benchmark::kMillisecond);

// A one-picture import as the command line runs it, each its own process, into a 4 MiB dump and into the
// same dump grown to 64 MiB (the largest plausible one): the writing session reads the dump whole once when
// it opens and not again for the change, and its proof reads it back a chunk at a time, so the large dump
// costs one read and a few hashes more. Counters: ratio (64 MiB over 4 MiB, target at most 3) and peak_MiB,
// the 64 MiB import's peak resident memory (target at most the dump's size plus 32 MiB, 96). Each import
// comes more than two seconds after the last write of its dump, as a command a user types does: a dump
// written within two seconds is read again before the change (WriteSession's status check).
void BM_ImportOnePictureOn64MiBAgainst4MiB(benchmark::State& state) {
    const std::string small = scratchDir() + "/import-4.bin", large = scratchDir() + "/import-64.bin";
    WriteDemoFlash(small, {PhoneModel::C3I, 0x24}, ExistingFile::Replace);
    std::filesystem::copy_file(small, large, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(large, uint64_t{64} << 20);
    const std::string picture = scratchDir() + "/import-5.bmp";
    if (!runCliProcess({"export", small, "5", picture, "-q"})) {
        state.SkipWithError("the picture could not be exported");
        return;
    }
    double seconds[2] = {0, 0};
    long peakKiB = 0;
    bool invert = false;
    for (auto _ : state) {
        const std::string* dumps[2] = {&small, &large};
        for (int which = 0; which < 2; ++which) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            state.ResumeTiming();
            std::vector<std::string> args = {"import", *dumps[which], "5", picture, "-q"};
            if (invert)
                args.push_back("--invert");
            rusage usage{};
            const auto t0 = Clock::now();
            if (!runCliProcess(args, &usage)) {
                state.SkipWithError("the import failed");
                return;
            }
            seconds[which] += secondsSince(t0);
            if (which == 1)
                peakKiB = std::max(peakKiB, usage.ru_maxrss);
        }
        invert = !invert;
    }
    reportAgainstFloor(state, "import_64MiB_ms", seconds[1], "import_4MiB_ms", seconds[0]); // ratio: at most 3
    state.counters["peak_MiB"] = benchmark::Counter(static_cast<double>(peakKiB) / 1024.0); // at most 96
}
BENCHMARK(BM_ImportOnePictureOn64MiBAgainst4MiB)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace
} // namespace x35::bench
