#include "bench/bench_support.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace x35::bench {

namespace {
struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "x35bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() {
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
        WriteDemoFlash(path, {model, 0x24}, true);
        it = paths.emplace(model, path).first;
    }
    return it->second;
}

} // namespace x35::bench
