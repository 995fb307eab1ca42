#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace x35 {

// One picture as a dump or a skin holds it: its size and its packed bytes (rows of ceil(width / 8)
// bytes, top row first).
struct SetPicture {
    std::string name; // "12_wbmp"
    uint8_t width = 0;
    uint8_t height = 0;
    std::vector<uint8_t> packed; // a skin's DATA may hold fewer bytes than the size needs
    bool sizeKnown = true; // a skin's WIDTH or HEIGHT that no picture can have leaves it unknown (0 x 0)
    size_t packedSize() const { return size_t{height} * ((width + 7u) / 8u); }
};

// The pictures of a dump (its picture table, in table order) or of a skin (its picture sections
// 1, 2, ... up to the last one present), for the commands that only look at pictures.
struct PictureSet {
    enum class Kind { Dump, Skin };
    Kind kind = Kind::Dump;
    std::string path;
    std::vector<SetPicture> pictures; // picture n at n - 1; a skin's missing section has no name
    // What a command says before it uses the set: a skin's size that no picture has ("skin "x.skn", section
    // 5_wbmp, key WIDTH: ...; the picture's size is unknown"). A file that is no dump is an Error.
    std::vector<std::string> notices;
};

// A file is read as a skin when isSkinFile (skins/skin_file.h) says it is one, and as a full flash
// otherwise. Throws Error when the file cannot be used or a skin's DATA does not convert; a WIDTH or
// HEIGHT that is no picture's side leaves that picture's size unknown and is said in notices.
PictureSet readPictureSet(const std::string& path);

// What a look at a skin's picture sections finds: how many there are ("<n>_wbmp"), and how many of them
// have a WIDTH, HEIGHT, OFFSET or DATA that does not convert, with the first such problem.
struct SkinSectionSummary {
    size_t sections = 0;
    size_t notConverting = 0;
    std::string firstProblem; // "section 5_wbmp, key DATA: 'ZZ' is not a valid integer value"
    // The runs of sections 1 to kRequiredSkinSections that the skin lacks, first and last: {{233, 513}}.
    std::vector<std::pair<size_t, size_t>> missingRequired;
};
class IniDocument;
SkinSectionSummary summarizeSkinSections(const IniDocument& skin);

// The pictures of two sets that differ, by picture number.
struct PictureDifference {
    size_t number = 0; // from 1
    std::string name;
    bool inA = false, inB = false;
    bool sizeDiffers = false; // also when either size is unknown
    bool sizeUnknown = false;
    size_t bytesDiffering = 0; // of the packed bytes, when both have the same size
    size_t bytesCompared = 0;
};
std::vector<PictureDifference> comparePictureSets(const PictureSet& a, const PictureSet& b);

} // namespace x35
