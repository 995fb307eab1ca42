#pragma once

#include "flash/picture_table.h"
#include "skins/ini_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace x35 {

inline constexpr const char* kSkinHeaderSection = "SIEMENS SKIN ID";
inline constexpr const char* kSkinFileFilter = "Siemens Skin File|*.skn";
// The header texts are held in fixed 255-character strings on the platform the format comes from.
inline constexpr size_t kSkinTextLimit = 255;

// Whether the file at path is a skin, by the one rule of both programs: its name ends in .skn (any case),
// or its first line that is not blank, after a UTF-8 byte order mark, is "[SIEMENS SKIN ID]" in any case
// (looked for in its first kSkinLookBytes), the mark by which a desktop knows a skin of any name. Named
// otherwise, what is no regular file (or nothing at all) is no skin; a read that fails throws Error.
inline constexpr size_t kSkinLookBytes = 4096;
bool isSkinFile(const std::string& path);

// The header of a skin as read back; each text cut to its first 255 characters.
struct SkinHeader {
    std::string skinName, flashId, hardId, softVersion;
    bool operator==(const SkinHeader&) const = default;
};

// Missing file, section or key -> empty texts. A file that exists but cannot be read throws Error.
SkinHeader ReadSkinHeader(const std::string& path);
SkinHeader ReadSkinHeader(const IniDocument& skin);
// The header's four texts decoded for showing (decodeSkinText): the checks compare the bytes as read.
SkinHeader DecodedSkinHeader(const SkinHeader& raw);

// Hexadecimal text without prefix: digits 0-9, A-F in either case, at least one, at most eight
// significant. Anything else throws Error("'%s' is not a valid integer value").
uint32_t hexToNumber(std::string_view text);
std::string notAnIntegerMessage(std::string_view text);

// A section's WIDTH or HEIGHT as every command reads it: hexadecimal text (hexToNumber), the number it
// is (0x80000000 and more stay what they are). A picture's side is a byte, so fitsAPicture is false
// above FF; problem says why the value is none, or why no picture can have it.
struct SkinSizeValue {
    std::optional<uint32_t> value;
    bool fitsAPicture = false;
    std::string problem; // "'ZZ' is not a valid integer value", "'101' is 0x101, larger than a picture's FF"
};
SkinSizeValue readSkinSize(std::string_view text);
// "skin "x.skn", section 5_wbmp, key WIDTH": where a value stands, as notices name it.
std::string skinKeyPlace(const std::string& path, const std::string& section, const char* key);

// The section of picture n (counted from 1): "1_wbmp", ...
std::string skinSectionName(size_t n);

// The five header keys, in the order a skin carries them.
void WriteSkinHeader(IniWriter& skin, const std::string& hardId, uint8_t firmwareVersion);
// The five keys of section n for the entry, with its packed bytes as dataHex (PackedHexText).
void WriteSkinPictureSection(IniWriter& skin, size_t n, const PictureEntry& entry, std::string dataHex);

// DATA, OFFSET, WIDTH and HEIGHT of section n as they stand in the file, not yet converted.
struct SkinSectionText {
    bool present = false; // the section exists
    std::string_view data;
    std::string_view offset;
    std::string_view width;
    std::string_view height;
};
SkinSectionText ReadSkinSectionText(const IniDocument& skin, size_t n);

// DATA text to bytes: ceil(m / 2) bytes, an odd last digit giving a byte of that digit's value.
// A pair that is not hexadecimal throws the conversion error of that pair; failedByte (when given)
// then holds its index.
std::vector<uint8_t> DataTextToBytes(std::string_view data, size_t* failedByte = nullptr);

// How many picture sections ("<n>_wbmp", n from 1, no leading zeros) the skin holds, duplicates once.
size_t countPictureSections(const IniDocument& skin);

} // namespace x35
