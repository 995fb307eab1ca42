#include "skins/picture_set.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "skins/ini_file.h"
#include "skins/skin_commands.h"
#include "skins/skin_file.h"

#include <algorithm>
#include <optional>

namespace x35 {

namespace {

// No model lists more pictures than this; a section numbered higher is nobody's picture.
constexpr size_t kHighestPictureNumber = 4096;

// Runs one conversion of a section's key; its error names the section and the key.
template <class Convert> void convertKey(const std::string& name, const char* key, Convert convert) {
    // Only Error gets the place added; other exceptions pass through as they are.
    try {
        convert();
    } catch (const Error& e) {
        throw Error("section " + name + ", key " + key + ": " + e.what());
    }
}

// WIDTH or HEIGHT as a picture's side, or none: then notices says where and why.
std::optional<uint8_t> pictureSide(const IniDocument& skin, size_t section, const std::string& path,
                                   const std::string& name, const char* key,
                                   std::vector<std::string>& notices) {
    const SkinSizeValue size = readSkinSize(skin.valueIn(section, key));
    // The dereference and the narrowing to uint8_t both rest on fitsAPicture.
    if (size.fitsAPicture)
        return static_cast<uint8_t>(*size.value);
    notices.push_back(skinKeyPlace(path, name, key) + ": " + size.problem +
                      "; the picture's size is unknown");
    return std::nullopt;
}

// The number of each picture section, in file order.
std::vector<size_t> pictureSectionNumbers(const IniDocument& skin) {
    std::vector<size_t> numbers;
    for (const std::string& section : skin.sectionNames()) {
        size_t k = 0;
        // parsePictureName counts from 0. Comparing with the name built from k keeps only the
        // exact spelling, and as sectionNames gives each name once, no number appears twice.
        if (parsePictureName(section, kHighestPictureNumber, k) && section == pictureName(k))
            numbers.push_back(k + 1);
    }
    return numbers;
}

PictureSet readSkinSet(const std::string& path) {
    const IniDocument skin = IniDocument::load(path);
    if (!skin.hasSection(kSkinHeaderSection))
        throw Error(path + ": not a skin: no [" + std::string(kSkinHeaderSection) + "] section");
    size_t highest = 0;
    for (const size_t n : pictureSectionNumbers(skin))
        highest = std::max(highest, n);
    PictureSet set;
    set.kind = PictureSet::Kind::Skin;
    set.path = path;
    // Sections 1 and 3 give three slots, the second left empty; without picture sections the list
    // is empty.
    set.pictures.resize(highest);
    for (size_t k = 0; k < highest; ++k) {
        const std::string name = pictureName(k);
        const size_t section = skin.sectionIndex(name);
        // The slot keeps its empty name, by which comparePictureSets knows that the picture is
        // missing.
        if (section == IniDocument::npos)
            continue;
        SetPicture& p = set.pictures[k];
        p.name = name;
        // Both are read, so that each side that cannot be taken is said.
        const std::optional<uint8_t> width = pictureSide(skin, section, path, name, "WIDTH", set.notices);
        const std::optional<uint8_t> height = pictureSide(skin, section, path, name, "HEIGHT", set.notices);
        // One unusable side is enough to leave both at 0, and DATA is then kept at its full
        // length, since there is no size to cut it to.
        p.sizeKnown = width && height;
        if (p.sizeKnown) {
            p.width = *width;
            p.height = *height;
        }
        // With a 12 x 2 picture, packedSize is 2 rows of 2 bytes, so a DATA of 6 bytes is cut to 4
        // below. A shorter one is not padded.
        convertKey(name, "DATA", [&] { p.packed = DataTextToBytes(skin.valueIn(section, "DATA")); });
        // Bytes past the picture's size belong to no pixel.
        if (p.sizeKnown && p.packed.size() > p.packedSize())
            p.packed.resize(p.packedSize());
    }
    return set;
}

PictureSet readDumpSet(const std::string& path) {
    const FullFlash flash(path, FlashAccess::ReadOnly);
    if (!isSupportedVersion(flash.FirmwareVersion()))
        throw Error(path + ": firmware version 0x" + hexText(flash.FirmwareVersion(), 2) +
                    " has no picture table this tool can read");
    // Its "pictures" would be bytes of something else: the answer every command gives such a file.
    if (const std::string why = implausibleDumpReason(flash); !why.empty())
        throw Error(noDumpText(path, why) + ".", ErrorKind::Unusable);
    const PictureTable table = ReadPictureTable(flash);
    PictureSet set;
    set.path = path;
    set.pictures.reserve(table.size());
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        set.pictures.push_back({pictureName(k), e.Width, e.Height, ReadPackedBytes(flash, e)});
    }
    return set;
}

} // namespace

PictureSet readPictureSet(const std::string& path) {
    if (isSkinFile(path))
        return readSkinSet(path);
    return readDumpSet(path);
}

SkinSectionSummary summarizeSkinSections(const IniDocument& skin) {
    SkinSectionSummary summary;
    for (const size_t n : pictureSectionNumbers(skin)) {
        ++summary.sections;
        const std::string name = pictureName(n - 1);
        const size_t section = skin.sectionIndex(name);
        // One try spans all four keys, so a section with several bad values counts once, with the
        // first in the order WIDTH, HEIGHT, OFFSET, DATA.
        try {
            for (const char* key : {"WIDTH", "HEIGHT"})
                if (const SkinSizeValue size = readSkinSize(skin.valueIn(section, key)); !size.fitsAPicture)
                    throw Error("section " + name + ", key " + key + ": " + size.problem);
            // The converted values are dropped; only whether the conversion throws matters here.
            convertKey(name, "OFFSET", [&] { hexToNumber(skin.valueIn(section, "OFFSET")); });
            convertKey(name, "DATA", [&] { DataTextToBytes(skin.valueIn(section, "DATA")); });
        } catch (const Error& e) {
            // The increment comes after the comparison, so only the first failing section sets the
            // message.
            if (summary.notConverting++ == 0)
                summary.firstProblem = e.what();
        }
    }
    for (size_t n = 1; n <= kRequiredSkinSections; ++n) {
        if (skin.hasSection(pictureName(n - 1)))
            continue;
        // Extends the last run when n follows it directly. With 2, 3 and 5 missing, {2, 2} becomes
        // {2, 3}, and 5 starts {5, 5} because 3 is not 4.
        if (!summary.missingRequired.empty() && summary.missingRequired.back().second == n - 1)
            summary.missingRequired.back().second = n;
        else
            summary.missingRequired.emplace_back(n, n);
    }
    return summary;
}

std::vector<PictureDifference> comparePictureSets(const PictureSet& a, const PictureSet& b) {
    std::vector<PictureDifference> out;
    const size_t count = std::max(a.pictures.size(), b.pictures.size());
    for (size_t k = 0; k < count; ++k) {
        // Past the end of the list and nameless both mean that the set lacks the picture.
        const SetPicture* pa =
            k < a.pictures.size() && !a.pictures[k].name.empty() ? &a.pictures[k] : nullptr;
        const SetPicture* pb =
            k < b.pictures.size() && !b.pictures[k].name.empty() ? &b.pictures[k] : nullptr;
        // A gap on both sides is no difference.
        if (pa == nullptr && pb == nullptr)
            continue;
        PictureDifference d{k + 1, pictureName(k), pa != nullptr, pb != nullptr};
        if (pa != nullptr && pb != nullptr) {
            d.sizeUnknown = !pa->sizeKnown || !pb->sizeKnown;
            // An unknown size counts as different even when both are unknown, so the bytes are
            // compared only when both sizes are known and equal.
            d.sizeDiffers = d.sizeUnknown || pa->width != pb->width || pa->height != pb->height;
            if (!d.sizeDiffers) {
                // A short DATA leaves the rest of a picture unknown: every byte one side lacks differs.
                d.bytesCompared = pa->packedSize();
                const size_t common = std::min(pa->packed.size(), pb->packed.size());
                // Starts with the surplus of the longer side: 4 bytes against 3, with one of the
                // common three unlike, gives 1 + 1 = 2.
                d.bytesDiffering = (std::max(pa->packed.size(), pb->packed.size()) - common);
                for (size_t i = 0; i < common; ++i)
                    d.bytesDiffering += pa->packed[i] != pb->packed[i];
                // Only pictures equal in size and bytes are left out. One that a single set holds
                // skips this block and is reported with its byte counts at 0.
                if (d.bytesDiffering == 0)
                    continue;
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace x35
