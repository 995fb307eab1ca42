#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace x35::fuzz {

// One temporary file per process that every input is written to, so that the core reads it through
// its ordinary file access. Removed when the process ends normally.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& suffix);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return m_path; }
    // Makes the file hold exactly these bytes.
    void assign(const uint8_t* data, size_t size);
    void assign(const std::vector<uint8_t>& bytes) { assign(bytes.data(), bytes.size()); }
    // Changes only these bytes, for targets that keep a large file and patch it per input.
    void writeAt(uint64_t offset, const uint8_t* data, size_t size);
    void truncate(uint64_t size);
    std::vector<uint8_t> readAt(uint64_t offset, size_t size) const;
    uint64_t size() const;

private:
    std::string m_path;
    int m_fd = -1;
};

// Stops the process with a message that names the broken promise; the fuzzer keeps the input.
[[noreturn]] void brokenPromise(const std::string& what);

} // namespace x35::fuzz
