#include "pictures/picture_file.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/le.h"
#include "pictures/bmp_reader.h"
#include "pictures/bmp_rle.h"
#include "pictures/png_reader.h"
#include "pictures/png_writer.h"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace x35 {

namespace {

[[noreturn]] void cannotOpen(const std::string& path, const std::string& why) {
    throw Error("Cannot open the picture " + quoted(path) + ": " + why);
}

// What a BMP's headers say about its pixel array, when they are long enough to say it; headers too
// short to tell are left to the decoder, which refuses them.
struct BmpLayout {
    uint64_t pixelsAt = 0, width = 0, height = 0, bits = 0, compression = 0, imageSize = 0;
};

std::optional<BmpLayout> bmpLayout(const std::string& data) {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    if (data.size() < 26)
        return std::nullopt;
    BmpLayout l;
    l.pixelsAt = le32(b + 10);
    const uint32_t headerSize = le32(b + 14);
    if (headerSize == 12) { // the OS/2 core header: 16-bit sizes, never compressed
        l.width = le16(b + 18);
        l.height = le16(b + 20);
        l.bits = le16(b + 24);
    } else if (headerSize >= 40 && data.size() >= 38) {
        l.width = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(b + 18)))));
        l.height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(b + 22)))));
        l.bits = le16(b + 28);
        l.compression = le32(b + 30);
        l.imageSize = le32(b + 34);
    } else {
        return std::nullopt;
    }
    return l;
}

// How many bytes a BMP's headers say the file holds, when they say it: the pixel array's end for the
// uncompressed kinds (rows padded to 4 bytes), the stated image size for the compressed ones.
std::optional<uint64_t> bmpPromisedSize(const BmpLayout& l) {
    // 0 none, 3 and 6 bit fields: the rows are stored as they are.
    if (l.compression == 0 || l.compression == 3 || l.compression == 6)
        return l.pixelsAt + (l.width * l.bits + 31) / 32 * 4 * l.height;
    if (l.imageSize != 0)
        return l.pixelsAt + l.imageSize;
    return std::nullopt;
}

// The length a PNG needs to hold its last chunk (IEND), or where its chunks stop making sense.
std::optional<uint64_t> pngPromisedSize(const std::string& data) {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    uint64_t at = 8;
    while (at + 8 <= data.size()) {
        const uint64_t length = be32(b + at);
        const bool last = std::memcmp(b + at + 4, "IEND", 4) == 0;
        at += 12 + length;
        if (last)
            return at;
    }
    return at + 12; // the file ends inside a chunk, or before IEND
}

void requireWhole(const std::string& path, const std::string& data, const std::optional<uint64_t>& promised) {
    if (promised && *promised > data.size())
        cannotOpen(path, "it is cut short: " + std::to_string(data.size()) + " of " +
                             std::to_string(*promised) + " bytes (the picture is damaged).");
}

// An RLE stream carries its own length: its image size may be 0, and the one it states may be wrong.
// The stream is walked for its end whatever the header says, so a file that stops before its last row
// is refused rather than decoded with the missing rows in palette colour 0.
void requireWholeRle(const std::string& path, const std::string& data, const BmpLayout& l) {
    if (l.compression != 1 && l.compression != 2)
        return;
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    const std::span<const uint8_t> rle = l.pixelsAt < data.size()
                                             ? std::span(b + l.pixelsAt, data.size() - l.pixelsAt)
                                             : std::span<const uint8_t>();
    const RleReach reach = WalkBmpRle(rle, l.width, l.height, l.compression == 2);
    if (!reach.whole)
        cannotOpen(path, "it is cut short: its RLE data ends at byte " + std::to_string(data.size()) +
                             " after " + std::to_string(reach.rows) + " of " + std::to_string(l.height) +
                             " rows, before the picture is complete (the picture is damaged).");
}

void requireSomePixels(const Picture& picture, const std::string& path) {
    if (picture.empty())
        throw Error("Cannot save " + quoted(path) + ": the picture has no pixels (" +
                        std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                        "), and a picture file needs at least one.",
                    ErrorKind::Refused);
}

OutputOptions savingOptions(const OutputOptions& options) {
    OutputOptions o = options;
    o.failurePrefix = "Cannot save ";
    return o;
}

// The size field of a BMP's file header, when the file is long enough to hold it and it says more than
// the file holds.
std::optional<uint64_t> bmpFileSizeField(const std::string& data) {
    if (data.size() < 6)
        return std::nullopt;
    const uint32_t size = le32(reinterpret_cast<const uint8_t*>(data.data()) + 2);
    return size > data.size() ? std::optional<uint64_t>(size) : std::nullopt;
}

// The formats a picture file could be in that are not read, by the bytes they start with, so that the
// refusal can name them.
std::string otherFormat(const std::string& data) {
    using namespace std::string_view_literals;
    static constexpr std::array<std::pair<std::string_view, const char*>, 13> kMagic = {{
        {"GIF87a"sv, "GIF"}, {"GIF89a"sv, "GIF"}, {"\xFF\xD8\xFF"sv, "JPEG"}, {"II*\0"sv, "TIFF"},
        {"MM\0*"sv, "TIFF"}, {"\0\0\1\0"sv, "ICO"}, {"/* XPM */"sv, "XPM"}, {"P1"sv, "PBM"}, {"P4"sv, "PBM"},
        {"P2"sv, "PGM"}, {"P5"sv, "PGM"}, {"P3"sv, "PPM"}, {"P6"sv, "PPM"},
    }};
    const std::string_view start(data);
    for (const auto& [magic, name] : kMagic)
        if (start.starts_with(magic))
            return name;
    if (start.size() >= 12 && start.starts_with("RIFF"sv) && start.substr(8, 4) == "WEBP"sv)
        return "WEBP";
    return {};
}

// A picture whose pixels would take more memory than may be given to one is refused as too large, with
// its size, rather than as one that could not be decoded. The size is what its header says.
void requireTakeableSize(const std::string& path, uint64_t width, uint64_t height, uint64_t limit) {
    // Each side is checked alone first, so that two sides of 32 bits cannot overflow the product.
    if (width > limit || height > limit || width * height * 4 > limit)
        cannotOpen(path, "it is " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels, too large to take (at most " + std::to_string(limit >> 20) +
                             " MiB of pixels; a picture of the phone is at most 255 x 255).");
}

const char kPngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};

} // namespace

Picture LoadPictureFile(const std::string& path, const PictureLimits& limits, bool* fullyTransparent) {
    if (fullyTransparent)
        *fullyTransparent = false;
    InputOptions input;
    input.maxSize = kMaxPictureFileSize;
    input.dashIsStdin = true;
    input.failurePrefix = "Cannot open the picture ";
    input.tooLargeReason = "it is too large to be a picture of the phone";
    const std::string data = readInputFile(path, input);
    if (data.empty())
        cannotOpen(path, "the file is empty.");

    const bool bmp = data.size() >= 2 && data[0] == 'B' && data[1] == 'M';
    const bool png = data.size() >= 8 && data.compare(0, 8, kPngSignature, 8) == 0;
    if (!bmp && !png) {
        const std::string other = otherFormat(data);
        if (other.empty())
            cannotOpen(path, "it is not a BMP or PNG picture.");
        cannotOpen(path, "it is a " + other + " picture; only BMP and PNG are read.");
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const std::span<const uint8_t> file(bytes, data.size());
    if (bmp) {
        // The size the decoder reads from headers it takes, or else what the headers say.
        const std::optional<BmpLayout> layout = bmpLayout(data);
        if (const std::optional<BmpSize> size = BmpSizeOf(file))
            requireTakeableSize(path, size->width, size->height, limits.pixelBytes);
        else if (layout)
            requireTakeableSize(path, layout->width, layout->height, limits.pixelBytes);
        if (layout) {
            requireWhole(path, data, bmpPromisedSize(*layout));
            requireWholeRle(path, data, *layout);
        } else {
            // Cut inside its headers: the file header's own size field is then the only promise there is.
            requireWhole(path, data, bmpFileSizeField(data));
        }
        BmpDecoded decoded = DecodeBmp(file);
        if (!decoded.problem.empty())
            cannotOpen(path, "the BMP data is damaged or of a kind that cannot be read (" + decoded.problem + ").");
        // A BMP's alpha is ignored, as the phone's tools always did.
        return std::move(decoded.picture);
    }
    if (data.size() >= 24 && data.compare(12, 4, "IHDR") == 0)
        requireTakeableSize(path, be32(bytes + 16), be32(bytes + 20), limits.pixelBytes);
    requireWhole(path, data, pngPromisedSize(data));
    PngDecoded decoded = DecodePng(file);
    if (!decoded.problem.empty())
        cannotOpen(path, "the PNG data is damaged or of a kind that cannot be read (" + decoded.problem + ").");
    // A PNG's transparent parts stand on white; one with nothing but those is said, as it is most
    // likely not the picture its user meant.
    if (fullyTransparent)
        *fullyTransparent = decoded.fullyTransparent;
    return std::move(decoded.picture);
}

std::vector<uint8_t> encodeBmp(const Picture& picture) {
    // 1 bit per pixel, palette entry 0 black and 1 white, rows bottom-up and padded to 4 bytes: the
    // plainest BMP, which every image tool reads.
    const uint32_t rowBytes = (static_cast<uint32_t>(picture.width) + 31u) / 32u * 4u;
    const uint32_t dataOffset = 14 + 40 + 8;
    const uint32_t imageSize = rowBytes * static_cast<uint32_t>(picture.height);
    std::vector<uint8_t> bmp(dataOffset + imageSize, 0);
    uint8_t* h = bmp.data();
    h[0] = 'B';
    h[1] = 'M';
    putLe32(h + 2, dataOffset + imageSize);
    putLe32(h + 10, dataOffset);
    putLe32(h + 14, 40);
    putLe32(h + 18, static_cast<uint32_t>(picture.width));
    putLe32(h + 22, static_cast<uint32_t>(picture.height));
    putLe16(h + 26, 1); // planes
    putLe16(h + 28, 1); // bits per pixel
    putLe32(h + 30, 0); // no compression
    putLe32(h + 34, imageSize);
    putLe32(h + 38, 2835); // 72 dpi
    putLe32(h + 42, 2835);
    putLe32(h + 46, 2); // palette entries
    putLe32(h + 50, 2);
    putLe32(h + 54, 0x00000000); // black (blue, green, red, reserved)
    putLe32(h + 58, 0x00FFFFFF); // white
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = h + dataOffset + static_cast<size_t>(picture.height - 1 - y) * rowBytes;
        for (int x = 0; x < picture.width; ++x)
            if ((picture.pixel(x, y) & 0xFFFFFFu) != kBlack)
                row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
    }
    return bmp;
}

std::vector<uint8_t> encodePng(const Picture& picture) {
    return EncodeRgbPng(picture);
}

void SaveBmp(const Picture& picture, const std::string& path, const OutputOptions& options) {
    requireSomePixels(picture, path);
    replaceFile(path, encodeBmp(picture), savingOptions(options));
}

void SavePng(const Picture& picture, const std::string& path, const OutputOptions& options) {
    requireSomePixels(picture, path);
    replaceFile(path, encodePng(picture), savingOptions(options));
}

void SavePictureBytes(const std::string& path, std::span<const uint8_t> bytes, const OutputOptions& options) {
    replaceFile(path, bytes, savingOptions(options));
}

PictureFiles::PictureFiles(const OutputOptions& options) : m_batch(savingOptions(options)) {}

void PictureFiles::addBmp(const Picture& picture, const std::string& path) {
    requireSomePixels(picture, path);
    m_batch.add(path, encodeBmp(picture));
}

void PictureFiles::addPng(const Picture& picture, const std::string& path) {
    requireSomePixels(picture, path);
    m_batch.add(path, encodePng(picture));
}

void PictureFiles::addBytes(const std::string& path, std::span<const uint8_t> bytes) {
    m_batch.add(path, bytes);
}

} // namespace x35
