#include "skins/skin_file.h"

#include "base/error.h"
#include "base/file_layer.h"
#include "base/hex_text.h"
#include "skins/skin_text.h"

#include <array>
#include <optional>
#include <string_view>

namespace x35 {

namespace {

constexpr const char* kSkinDefault = "DEFAULT";

// -1 for a character that is no hexadecimal digit.
constexpr std::array<int8_t, 256> kHexValue = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = t[c + ('a' - 'A')] = static_cast<int8_t>(c - 'A' + 10);
    return t;
}();

// The cast matters where char is signed: a byte such as 0xC0 would otherwise be a negative index
// into the 256 entries.
int hexValue(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}

// The first limit characters, in the encoding the text is shown in: a Windows-1251 text's letters
// 0x80..0xBF (ё, №, dashes) are characters of their own, not the tails of UTF-8 sequences.
std::string cut(std::string_view text, size_t limit) {
    return std::string(text.substr(0, skinTextPrefixLength(text, limit)));
}

} // namespace

std::string notAnIntegerMessage(std::string_view text) {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about "'" + std::string.
    std::string message(1, '\'');
    message.append(text);
    message.append("' is not a valid integer value");
    return message;
}

// Leading zeros are free, so "0000000012" gives 0x12, while a ninth significant digit is refused
// before the shift, so no bits are lost off the top. Empty text is an error, not zero.
uint32_t hexToNumber(std::string_view text) {
    if (text.empty())
        throw Error(notAnIntegerMessage(text));
    uint32_t value = 0;
    int significant = 0;
    for (const char c : text) {
        const int digit = hexValue(c);
        if (digit < 0)
            throw Error(notAnIntegerMessage(text));
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 8)
            throw Error(notAnIntegerMessage(text));
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

// Bad text does not throw Error here: the message lands in problem and value stays empty. A number
// above FF keeps its value beside the problem, so "101" gives 257 with fitsAPicture false.
SkinSizeValue readSkinSize(std::string_view text) {
    SkinSizeValue size;
    try {
        size.value = hexToNumber(text);
    } catch (const Error& e) {
        size.problem = e.what();
        return size;
    }
    size.fitsAPicture = *size.value <= 0xFF;
    if (!size.fitsAPicture)
        size.problem =
            "'" + std::string(text) + "' is 0x" + hexText(*size.value, 1) + ", larger than a picture's FF";
    return size;
}

std::string skinKeyPlace(const std::string& path, const std::string& section, const char* key) {
    return "skin " + quoted(path) + ", section " + section + ", key " + key;
}

SkinHeader ReadSkinHeader(const IniDocument& skin) {
    SkinHeader h;
    h.skinName = cut(skin.valueView(kSkinHeaderSection, "SKINNAME"), kSkinTextLimit);
    h.flashId = cut(skin.valueView(kSkinHeaderSection, "FLASHID"), kSkinTextLimit);
    h.hardId = cut(skin.valueView(kSkinHeaderSection, "HARDID"), kSkinTextLimit);
    h.softVersion = cut(skin.valueView(kSkinHeaderSection, "SOFTVER"), kSkinTextLimit);
    return h;
}

SkinHeader DecodedSkinHeader(const SkinHeader& raw) {
    return {decodeSkinText(raw.skinName), decodeSkinText(raw.flashId), decodeSkinText(raw.hardId),
            decodeSkinText(raw.softVersion)};
}

SkinHeader ReadSkinHeader(const std::string& path) {
    return ReadSkinHeader(IniDocument::load(path));
}

// Sections count from 1 and pictureName from 0, so n must be at least 1; 0 would wrap round to the
// largest size_t.
std::string skinSectionName(size_t n) {
    return pictureName(n - 1);
}

void WriteSkinHeader(IniWriter& skin, const std::string& hardId, uint8_t firmwareVersion) {
    skin.set(kSkinHeaderSection, "SKINNAME", kSkinDefault);
    skin.set(kSkinHeaderSection, "SKINIMG", kSkinDefault);
    skin.set(kSkinHeaderSection, "FLASHID", kSkinDefault);
    skin.set(kSkinHeaderSection, "HARDID", hardId);
    skin.set(kSkinHeaderSection, "SOFTVER", hexText(firmwareVersion, 2));
}

void WriteSkinPictureSection(IniWriter& skin, size_t n, const PictureEntry& entry, std::string dataHex) {
    const std::string section = skinSectionName(n);
    skin.set(section, "WIDTH", entry.widthText());
    skin.set(section, "HEIGHT", entry.heightText());
    skin.set(section, "OFFSET", entry.offsetText());
    // Always "0": the format never carried the byte count here, and skins in use say 0.
    skin.set(section, "DATASIZE", "0");
    skin.setMoved(section, "DATA", std::move(dataHex));
}

// A missing section is no error here: its npos index goes through valueIn like any other, and
// present tells an absent section from one with empty values. The texts are views that own
// nothing, so skin has to outlive them.
SkinSectionText ReadSkinSectionText(const IniDocument& skin, size_t n) {
    const std::string section = skinSectionName(n);
    const size_t index = skin.sectionIndex(section);
    SkinSectionText s;
    s.present = index != IniDocument::npos;
    s.data = skin.valueIn(index, "DATA");
    s.offset = skin.valueIn(index, "OFFSET");
    s.width = skin.valueIn(index, "WIDTH");
    s.height = skin.valueIn(index, "HEIGHT");
    return s;
}

// For "1F2" the size rounds up to 2 bytes: the pair gives 0x1F and the lone digit 0x02. Empty text
// gives no bytes. failedByte is written only just before a throw, so it means nothing after a
// normal return.
std::vector<uint8_t> DataTextToBytes(std::string_view data, size_t* failedByte) {
    std::vector<uint8_t> bytes((data.size() + 1) / 2);
    const size_t pairs = data.size() / 2;
    for (size_t j = 0; j < pairs; ++j) {
        const int hi = hexValue(data[2 * j]);
        const int lo = hexValue(data[2 * j + 1]);
        // -1 has its sign bit set and the digits 0 to 15 do not, so the OR is negative exactly
        // when either character is bad.
        if ((hi | lo) < 0) {
            if (failedByte)
                *failedByte = j;
            throw Error(notAnIntegerMessage(data.substr(2 * j, 2)));
        }
        bytes[j] = static_cast<uint8_t>((hi << 4) | lo);
    }
    if (data.size() % 2 != 0) {
        // A lone last digit is a number of its own: "A" gives 0x0A.
        const int digit = hexValue(data.back());
        if (digit < 0) {
            if (failedByte)
                *failedByte = pairs;
            throw Error(notAnIntegerMessage(data.substr(data.size() - 1)));
        }
        bytes[pairs] = static_cast<uint8_t>(digit);
    }
    return bytes;
}

// Names are tested as text and never converted, so a number of any length counts without overflow:
// "12_WBMP" counts; "0_wbmp", "012_wbmp" and "5_wbmp_2" do not. Nothing here merges names, so
// counting a repeated section once rests on sectionNames listing it once.
size_t countPictureSections(const IniDocument& skin) {
    size_t count = 0;
    for (const std::string& name : skin.sectionNames()) {
        const size_t underscore = name.find('_');
        if (underscore == 0 || underscore == std::string::npos || name[0] == '0')
            continue;
        if (!sameIgnoringAsciiCase(std::string_view(name).substr(underscore), "_wbmp"))
            continue;
        bool digits = true;
        for (size_t i = 0; i < underscore; ++i)
            digits = digits && name[i] >= '0' && name[i] <= '9';
        if (digits)
            ++count;
    }
    return count;
}

namespace {

bool isBlankByte(char c) {
    return c == ' ' || c == '\t';
}

// The first line of text that holds more than blanks, without the blanks around it; none when text ends
// before such a line does and more of the file may follow.
std::optional<std::string_view> firstFilledLine(std::string_view text, bool wholeFile) {
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        // Without a line end the text may stop in the middle of a line, so such a line is judged
        // only when the whole file is at hand.
        if (end == std::string_view::npos && !wholeFile)
            return std::nullopt;
        std::string_view line = text.substr(0, end);
        while (!line.empty() && isBlankByte(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isBlankByte(line.back()))
            line.remove_suffix(1);
        if (!line.empty())
            return line;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return std::nullopt;
}

} // namespace

bool isSkinFile(const std::string& path) {
    if (hasExtension(path, ".skn"))
        return true;
    const std::optional<std::string> head = readFileHead(path, kSkinLookBytes);
    if (!head)
        return false;
    std::string_view text = *head;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // Fewer bytes than asked for mean that the file ended, so its last line is complete. The count
    // comes from head, because text may have lost the three mark bytes and would then look short
    // even with a full buffer.
    const std::optional<std::string_view> line = firstFilledLine(text, head->size() < kSkinLookBytes);
    return line && sameIgnoringAsciiCase(*line, "[" + std::string(kSkinHeaderSection) + "]");
}

} // namespace x35
