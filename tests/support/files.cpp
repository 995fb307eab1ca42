#include "tests/support/files.h"

#include "tests/support/fork_child.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace x35::test {

namespace {

// Journals kept away from their dumps go to the user's state folder; a test process keeps its own, so
// that no test writes into the machine's and no two tests meet through a reused inode number.
struct OwnStateFolder {
    std::string path;
    OwnStateFolder() {
        char name[] = "/tmp/x35-state-XXXXXX";
        if (::mkdtemp(name) != nullptr) {
            path = name;
            ::chmod(name, 0777); // the unprivileged child of runAsNobody keeps journals there too
            ::setenv("XDG_STATE_HOME", name, 1);
        }
    }
    ~OwnStateFolder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};
const OwnStateFolder ownStateFolder;

} // namespace

ScopedStateFolder::ScopedStateFolder(const std::string& folder, unsigned mode) {
    if (const char* was = std::getenv("XDG_STATE_HOME"))
        m_was = was;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), static_cast<mode_t>(mode));
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
}

ScopedStateFolder::~ScopedStateFolder() {
    if (m_was)
        ::setenv("XDG_STATE_HOME", m_was->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "x35skin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    // The unprivileged child of runAsNobody must be able to reach the files.
    ::chmod(m_path.c_str(), 0777);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

bool fileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

uint64_t fileHash(const std::string& path) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const uint8_t b : readFile(path)) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

void patchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot patch " + path);
}

int runAsNobody(const std::function<bool()>& body) {
    return runInChild([&] {
        // The supplementary groups go first: root's group would otherwise still open what it owns.
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 77;
        return body() ? 0 : 1;
    });
}

} // namespace x35::test
