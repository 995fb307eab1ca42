#include "bench/bench_support.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace x35::bench {

namespace {
struct Scratch {
    std::string path;
    Scratch() {
        // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
        // afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "x35bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
} // namespace

const std::string& scratchDir() {
    static Scratch scratch;
    return scratch.path;
}

const std::string& demoFlashPath(PhoneModel model) {
    static std::map<PhoneModel, std::string> paths;
    auto it = paths.find(model);
    if (it == paths.end()) {
        const std::string path = scratchDir() + (model == PhoneModel::C3I ? "/c3i.bin" : "/s35.bin");
        WriteDemoFlash(path, {model, 0x24}, ExistingFile::Replace);
        it = paths.emplace(model, path).first;
    }
    // Map nodes stay put when another model is added, so references returned earlier remain valid.
    return it->second;
}

const std::string& largestPictureFlashPath() {
    static const std::string path = [] {
        const std::string p = scratchDir() + "/s35-largest.bin";
        WriteDemoFlash(p, {.model = PhoneModel::S35, .largestPictures = true}, ExistingFile::Replace);
        return p;
    }();
    return path;
}

bool runProcess(std::vector<std::string> args, struct rusage* usage) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // What the program prints goes to a scratch file, not into the benchmark's report.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = scratchDir() + "/process-output.txt";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage own{};
    if (::wait4(pid, &status, 0, usage != nullptr ? usage : &own) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runCliProcess(std::vector<std::string> args, struct rusage* usage) {
    args.insert(args.begin(), X35_CLI_PATH);
    return runProcess(std::move(args), usage);
}

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double processorSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processorSeconds(const struct rusage& usage) {
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void reportProcessorRatio(benchmark::State& state, double seconds, double floorSeconds) {
    state.counters["cpu_ratio"] = floorSeconds > 0 ? seconds / floorSeconds : 0;
}

void reportAgainstFloor(benchmark::State& state, const char* counter, double seconds,
                        const char* floorCounter, double floorSeconds, double scale) {
    // With scale 1e3, 0.5 s against 0.25 s over 100 iterations reports 5, 2.5 and a ratio of 2; a
    // floor of zero gives ratio 0 instead of a division by zero.
    const double n = static_cast<double>(state.iterations());
    state.counters[counter] = seconds * scale / n;
    state.counters[floorCounter] = floorSeconds * scale / n;
    state.counters["ratio"] = floorSeconds > 0 ? seconds / floorSeconds : 0;
}

} // namespace x35::bench
