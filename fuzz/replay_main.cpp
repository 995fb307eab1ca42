// Runs a fuzz target's entry point over saved inputs, for compilers and builds without libFuzzer:
// every file named, and every file inside a folder named, is one input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool runOne(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    size_t inputs = 0;
    bool readable = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) {
                    readable = runOne(entry.path()) && readable;
                    ++inputs;
                }
        } else {
            readable = runOne(arg) && readable;
            ++inputs;
        }
    }
    std::printf("%zu inputs ran\n", inputs);
    // A folder without inputs means the seeds were not generated: say so rather than pass.
    return readable && inputs > 0 ? 0 : 1;
}
