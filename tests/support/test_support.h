#pragma once

#include "change/commit.h"
#include "change/flash_pen.h"
#include "flash/crc_pass.h"
#include "flash/demo_flash.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x35::test {


// Writes a demo flash (with a correct checksum where the version carries one) and returns its path.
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

std::string makeDemoFlash(const TempDir& dir, const std::string& name = "flash.bin",
                          PhoneModel model = PhoneModel::C3I, uint8_t version = 0x24);
// A demo flash whose every picture that lies in the file is inverted: a source of pictures and skins that
// differ from the demo's in every byte they write.
std::string makeInvertedDemoFlash(const TempDir& dir, const std::string& name,
                                  PhoneModel model = PhoneModel::C3I);

// A width x height 8-bit RLE BMP of black and white 8 x 8 squares (width a multiple of 8), its image
// size left 0 as many writers leave it: only the stream's own end-of-bitmap marker says where it ends.
// The stream starts at byte kRleBmpPixelsAt.
inline constexpr size_t kRleBmpPixelsAt = 14 + 40 + 8;
std::vector<uint8_t> rleBmp(int width, int height);
// Fills in the file header and the 40-byte info header of a BMP held in b (its size is the file's):
// pixels at pixelsAt, one plane of bits per pixel, and the compression given (0: none); the image size
// stays 0 and b must already hold room for the headers.
void putBmpHeaders(std::vector<uint8_t>& b, uint32_t pixelsAt, int width, int height, int bits,
                   uint32_t compression = 0);

// In a child process: replaces it with x35skin-cli and the arguments; exits 127 when that fails.
[[noreturn]] void execCli(const std::vector<std::string>& args);

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs x35skin-cli with the arguments, stdin from /dev/null, and collects both streams. With a
// fileSizeLimit the child runs under that RLIMIT_FSIZE with SIGXFSZ at its default action (a kill), as
// a shell's ulimit -f leaves it: the program must turn the limit into an error of its own.
CliRun runCli(const std::vector<std::string>& args, std::optional<uint64_t> fileSizeLimit = std::nullopt);

// A commit's observer that does nothing: for the tests of the commit itself and the ones that set a dump
// up, below the writing session (no journal, no proof).
struct Unobserved final : CommitObserver {
    void beforeFirstWrite(FullFlash&, const WritePlan&) override {}
    void afterSync(FullFlash&, const WritePlan&) override {}
};
// The CRC pass of crc --fix straight on a dump, below the session: what it computed and read, and
// whether it wrote the pair.
CrcResult crcPassBelowTheSession(FullFlash& flash);



} // namespace x35::test
