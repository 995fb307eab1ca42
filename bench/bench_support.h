#pragma once

#include "flash/demo_flash.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

struct rusage;

namespace x35::bench {

// A demo flash written once per process into a scratch folder that is removed at exit.
const std::string& demoFlashPath(PhoneModel model);
// The heaviest dump there is, written once the same way: an S35 demo whose 564 entries are all 255 x 255
// (the largest a table can describe), their bytes behind the first 4 MiB.
const std::string& largestPictureFlashPath();
// A scratch folder for files a benchmark writes, removed at exit.
const std::string& scratchDir();

// Runs a program (args[0], found on PATH) as its own process, its standard output into a scratch file,
// and waits for it; true when it exits 0. usage, when given, receives the child's resource use.
bool runProcess(std::vector<std::string> args, struct rusage* usage = nullptr);
// Runs x35skin-cli with the arguments as its own process and waits for it; true when it exits 0.
// usage, when given, receives the child's resource use (its peak memory among it).
bool runCliProcess(std::vector<std::string> args, struct rusage* usage = nullptr);

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t0);
// The processor time this process has taken so far, in its own code and in the kernel's for it: what a
// loaded machine disturbs less than the time waited (for the disk above all).
double processorSeconds();
// The processor time of a child's resource use.
double processorSeconds(const struct rusage& usage);

// The counters of a benchmark timed beside its floor in the same run: the time of each per iteration
// (scale 1e3 for counters in ms, 1e6 for us) and "ratio", ours over the floor's.
void reportAgainstFloor(benchmark::State& state, const char* counter, double seconds,
                        const char* floorCounter, double floorSeconds, double scale = 1e3);
// "cpu_ratio": the same of the processor time each took.
void reportProcessorRatio(benchmark::State& state, double seconds, double floorSeconds);

} // namespace x35::bench
