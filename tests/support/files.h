#pragma once

// What every test needs of files and processes, on the bottom layer alone: the base layer's tests link
// nothing above it, and neither does this.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x35::test {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Points the state folder (XDG_STATE_HOME) at folder, made with the given mode, for as long as it lives,
// and puts back what was set before (or nothing): a case whose journals and index entries must be its own,
// never those of an earlier case's dump found through a reused inode number.
class ScopedStateFolder {
public:
    explicit ScopedStateFolder(const std::string& folder, unsigned mode = 0755);
    ~ScopedStateFolder();
    ScopedStateFolder(const ScopedStateFolder&) = delete;
    ScopedStateFolder& operator=(const ScopedStateFolder&) = delete;

private:
    std::optional<std::string> m_was;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);
// Whether part occurs in text: what a test asks of a message.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
// A digest of a whole file, to show that a command left it byte-identical.
uint64_t fileHash(const std::string& path);

// Overwrites bytes of a file in place.
void patchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

// Runs body in a child process (see forkChild) that first drops root to the nobody user, so that file
// modes bind as they do for users; returns the child's exit status (0 when body returned true, 77 where
// the child cannot drop privileges, for the test to skip).
int runAsNobody(const std::function<bool()>& body);

// Names for table-driven tests, from each case's own `name` text.
template <class Case> std::string caseName(const testing::TestParamInfo<Case>& param) {
    std::string out;
    for (const char c : std::string(param.param.name))
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

} // namespace x35::test
