#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace x35::test {

// A BMP with a 40-byte info header, written byte by byte so that variants few writers make (4 bits, RLE,
// 16 bits, top-down: a negative height) can be made. The palette holds 0xRRGGBB colours.
std::vector<uint8_t> handBmp(int width, int height, int bpp, uint32_t compression,
                             const std::vector<uint32_t>& palette, const std::vector<uint8_t>& data);

// Hand-made variants of every depth and compression the reader takes, each 4 x 2 with the same four
// colours (black, white, red, grey), by name.
std::vector<std::pair<std::string, std::vector<uint8_t>>> handMadeBmps();

// The project's own BMPs by name: the hand-made variants above, the RLE squares of the support files
// and the cuts of them that tests make, and what the tool itself writes. The table of what each file
// reads to covers these beside the public suite, so that they read the same whatever decodes them.
std::vector<std::pair<std::string, std::vector<uint8_t>>> projectBmps();

// What a loaded picture is in the table: "WxH" and a 64-bit FNV-1a hash of its pixels (0xRRGGBB, three
// bytes each, top row first), e.g. "127x64 9f0c...".
struct PixelsDigest {
    int width = 0, height = 0;
    uint64_t hash = 0;
    std::string text() const;
};
PixelsDigest digestOf(int width, int height, const std::vector<uint32_t>& pixels);

// One row of the table: where the file comes from ("suite" or "project"), its name ("g/pal1.bmp", or
// a project file's name) and what LoadPictureFile makes of it: the digest, or "refused".
struct BmpRead {
    std::string source, name, result;
    bool operator==(const BmpRead&) const = default;
};
// Every file of the suite's g/, q/ and b/ folders (none when suiteDir is not there) and every project
// BMP, read now; the project's files are written into scratchDir first.
std::vector<BmpRead> readBmps(const std::string& suiteDir, const std::string& scratchDir);
// The table as committed: lines "source,name,result", '#' lines and empty lines skipped.
std::string formatBmpReads(const std::vector<BmpRead>& rows);
std::vector<BmpRead> parseBmpReads(const std::string& text);

} // namespace x35::test
