#include "pictures/png_writer.h"

#include "base/error.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace x35 {

namespace {

constexpr uint8_t kColourPalette = 3, kColourRgb = 2;
// IDAT chunks of the size libpng writes; a reader takes any.
constexpr size_t kIdatBytes = 8192;

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

} // namespace

void AppendPngChunk(std::vector<uint8_t>& out, const char* type, std::span<const uint8_t> data) {
    putBe32(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBe32(out, static_cast<uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(4 + data.size()))));
}

// The file so far and the deflate stream of the rows; each row goes in behind its filter byte (0, none:
// palette rows and black-and-white pictures gain nothing from filters), and every kIdatBytes of
// compressed output become an IDAT chunk.
struct PalettePngWriter::Encoder {
    z_stream z{};
    bool open = false;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> idat = std::vector<uint8_t>(kIdatBytes);

    ~Encoder() {
        if (open)
            deflateEnd(&z);
    }

    [[noreturn]] static void fail(const std::string& why) {
        throw Error("Cannot encode the PNG: " + why + ".", ErrorKind::Failed);
    }

    void start(int width, int height, int bitDepth, uint8_t colourType, std::span<const uint32_t> palette) {
        if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
            fail("zlib could not start");
        open = true;
        static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        bytes.assign(kSignature, kSignature + 8);
        std::vector<uint8_t> ihdr;
        putBe32(ihdr, static_cast<uint32_t>(width));
        putBe32(ihdr, static_cast<uint32_t>(height));
        ihdr.insert(ihdr.end(), {static_cast<uint8_t>(bitDepth), colourType, 0, 0, 0});
        AppendPngChunk(bytes, "IHDR", ihdr);
        if (!palette.empty()) {
            std::vector<uint8_t> plte;
            for (uint32_t c : palette)
                plte.insert(plte.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                         static_cast<uint8_t>(c)});
            AppendPngChunk(bytes, "PLTE", plte);
        }
        z.next_out = idat.data();
        z.avail_out = static_cast<uInt>(idat.size());
    }

    void deflateSome(const uint8_t* data, size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        for (;;) {
            const int r = deflate(&z, flush);
            if (r == Z_STREAM_ERROR)
                fail("zlib failed");
            if (z.avail_out == 0) {
                AppendPngChunk(bytes, "IDAT", idat);
                z.next_out = idat.data();
                z.avail_out = static_cast<uInt>(idat.size());
                continue;
            }
            if (flush == Z_FINISH ? r == Z_STREAM_END : z.avail_in == 0)
                return;
        }
    }

    void row(std::span<const uint8_t> pixels) {
        static constexpr uint8_t kNoFilter = 0;
        deflateSome(&kNoFilter, 1, Z_NO_FLUSH);
        deflateSome(pixels.data(), pixels.size(), Z_NO_FLUSH);
    }

    std::vector<uint8_t> finish() {
        deflateSome(nullptr, 0, Z_FINISH);
        if (const size_t used = idat.size() - z.avail_out)
            AppendPngChunk(bytes, "IDAT", std::span(idat.data(), used));
        AppendPngChunk(bytes, "IEND", {});
        return std::move(bytes);
    }
};

PalettePngWriter::PalettePngWriter(int width, int height, std::span<const uint32_t> palette, int bitDepth)
    : m_encoder(std::make_unique<Encoder>()), m_height(height) {
    if (width <= 0 || height <= 0)
        throw Error("Cannot encode a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels: it needs at least one.");
    if ((bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8) || palette.empty() ||
        palette.size() > (size_t{1} << bitDepth))
        throw Error("Cannot encode a PNG with " + std::to_string(palette.size()) + " colours at " +
                    std::to_string(bitDepth) + " bits per pixel.");
    m_rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(bitDepth) + 7) / 8;
    m_encoder->start(width, height, bitDepth, kColourPalette, palette);
}

PalettePngWriter::~PalettePngWriter() = default;

void PalettePngWriter::writeRow(std::span<const uint8_t> packed) {
    if (packed.size() != m_rowBytes || m_rowsWritten >= m_height)
        throw Error("Cannot encode the PNG: row " + std::to_string(m_rowsWritten + 1) + " does not fit.");
    m_encoder->row(packed);
    ++m_rowsWritten;
}

std::vector<uint8_t> PalettePngWriter::finish() {
    if (m_rowsWritten != m_height)
        throw Error("Cannot encode the PNG: " + std::to_string(m_rowsWritten) + " of " +
                    std::to_string(m_height) + " rows were given.");
    return m_encoder->finish();
}

std::vector<uint8_t> EncodeRgbPng(const Picture& picture) {
    if (picture.empty())
        throw Error("Cannot encode a PNG of " + std::to_string(picture.width) + " x " +
                        std::to_string(picture.height) + " pixels: it needs at least one.",
                    ErrorKind::Failed);
    PalettePngWriter::Encoder e;
    e.start(picture.width, picture.height, 8, kColourRgb, {});
    std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t c = picture.pixel(x, y);
            row[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(c >> 16);
            row[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(c);
        }
        e.row(row);
    }
    return e.finish();
}

} // namespace x35
