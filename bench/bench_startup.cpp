// What a command costs as the user runs it, a process of its own, beside a system tool doing the same
// in the same run: start-up (linking, static initialisers, building the command table) shows here and
// nowhere else.

#include "bench/bench_support.h"

#include <sys/resource.h>
#include <unistd.h>

namespace x35::bench {
namespace {

// The program's path, found on PATH once, so that the floor pays no search the command line does not.
std::string onPath(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (const std::string p = std::string(dir) + "/" + name; ::access(p.c_str(), X_OK) == 0)
            return p;
    return name;
}

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Paired: each iteration runs both, so that the machine's load falls on both alike. "ratio" is of the
// time a user waits; "cpu_ratio" of the processor time the two processes took, which a loaded machine
// disturbs less.
void timeAgainst(benchmark::State& state, const std::vector<std::string>& ours,
                 const std::vector<std::string>& floor, const char* counter) {
    double mine = 0, base = 0, mineCpu = 0, baseCpu = 0;
    for (auto _ : state) {
        rusage usage{};
        auto t0 = Clock::now();
        if (!runCliProcess(ours, &usage)) {
            state.SkipWithError("x35skin-cli failed");
            return;
        }
        mine += secondsSince(t0);
        mineCpu += cpuSeconds(usage);
        t0 = Clock::now();
        if (!runProcess(floor, &usage)) {
            state.SkipWithError("the floor's program failed");
            return;
        }
        base += secondsSince(t0);
        baseCpu += cpuSeconds(usage);
    }
    reportAgainstFloor(state, counter, mine, "floor_ms", base);
    state.counters["cpu_ratio"] = baseCpu > 0 ? mineCpu / baseCpu : 0;
}

// `crc` of a 4 MiB dump (reading it and checking every block) beside `cksum` of the same file; ratio
// target: at most 1.5.
void BM_CrcProcessAgainstCksum(benchmark::State& state) {
    const std::string& dump = demoFlashPath(PhoneModel::C3I);
    timeAgainst(state, {"crc", dump}, {onPath("cksum"), dump}, "crc_ms");
}
BENCHMARK(BM_CrcProcessAgainstCksum)->Unit(benchmark::kMillisecond);

// `--version` beside `true`: the start-up alone; ratio target: at most 3.
void BM_VersionAgainstTrue(benchmark::State& state) {
    timeAgainst(state, {"--version"}, {onPath("true")}, "version_ms");
}
BENCHMARK(BM_VersionAgainstTrue)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace x35::bench
