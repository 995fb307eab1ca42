/*
 * Encodes a palette PNG into a byte vector through libpng. The constructor checks its arguments
 * and writes the header, writeRow adds one packed row at a time, and finish checks the row count,
 * writes the end and hands the bytes over. They share one Encoder, which libpng passes back to the
 * callbacks as an untyped pointer. A libpng error makes guarded() return false, and fail() then
 * turns it into an Error.
 */
#include "pictures/png_writer.h"

#include "base/error.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace x35 {

// libpng reports errors by longjmp. Every call into it goes through guarded(), whose frame holds no
// object with a destructor, and the error text waits in the encoder until the jump has landed.
struct PalettePngWriter::Encoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> bytes;
    char error[200] = {};
    bool outOfMemory = false;

    // Also runs when the constructor throws partway, with png or info still null; libpng accepts
    // that.
    ~Encoder() { png_destroy_write_struct(&png, info ? &info : nullptr); }

    [[noreturn]] void fail(const char* what) const {
        throw Error(std::string("Cannot encode the PNG: ") +
                    (outOfMemory ? "out of memory"
                     : error[0]  ? error
                                 : what) +
                    ".");
    }
    // setjmp returns 0 at first, so f runs; a jump out of f lands here with 1. f has to run inside
    // this frame, because jumping into a function that has returned is undefined.
    template <typename F> bool guarded(F&& f) {
        if (setjmp(png_jmpbuf(png)))
            return false;
        f();
        return true;
    }
};

namespace {

void onError(png_structp png, png_const_charp message) {
    auto* e = static_cast<PalettePngWriter::Encoder*>(png_get_error_ptr(png));
    // error starts zeroed and its last byte is not written, so a longer message is cut to 199
    // characters and stays terminated.
    std::strncpy(e->error, message, sizeof e->error - 1);
    png_longjmp(png, 1);
}

// An empty handler instead of a null one, with which libpng would print warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* e = static_cast<PalettePngWriter::Encoder*>(png_get_io_ptr(png));
    try {
        e->bytes.insert(e->bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        e->outOfMemory = true;
        png_error(png, "out of memory");
    }
}

void onFlush(png_structp) {}

} // namespace

PalettePngWriter::PalettePngWriter(int width, int height, std::span<const uint32_t> palette, int bitDepth)
    : m_encoder(std::make_unique<Encoder>()), m_height(height) {
    if (width <= 0 || height <= 0)
        throw Error("Cannot encode a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels: it needs at least one.");
    // The depth is tested first, so the shift stays small and the palette fits the 256 entries of
    // colours below.
    if ((bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8) || palette.empty() ||
        palette.size() > (size_t{1} << bitDepth))
        throw Error("Cannot encode a PNG with " + std::to_string(palette.size()) + " colours at " +
                    std::to_string(bitDepth) + " bits per pixel.");
    // Rounded up to whole bytes: 5 pixels at 2 bits are 10 bits, (10 + 7) / 8 = 2 bytes.
    m_rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(bitDepth) + 7) / 8;
    Encoder& e = *m_encoder;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, onError, onWarning);
    if (!e.png)
        throw Error("Cannot encode the PNG: libpng could not start.");
    e.info = png_create_info_struct(e.png);
    if (!e.info)
        throw Error("Cannot encode the PNG: libpng could not start.");
    png_color colours[256];
    for (size_t i = 0; i < palette.size(); ++i)
        colours[i] = {static_cast<png_byte>(palette[i] >> 16), static_cast<png_byte>(palette[i] >> 8),
                      static_cast<png_byte>(palette[i])};
    const bool ok = e.guarded([&] {
        png_set_write_fn(e.png, &e, onWrite, onFlush);
        png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     bitDepth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(e.png, e.info, colours, static_cast<int>(palette.size()));
        // Palette rows gain nothing from filters; deflate alone finds the runs of a sheet.
        png_set_filter(e.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_write_info(e.png, e.info);
    });
    if (!ok)
        e.fail("the header could not be written");
}

PalettePngWriter::~PalettePngWriter() = default;

void PalettePngWriter::writeRow(std::span<const uint8_t> packed) {
    // libpng gets only a pointer and reads a full row from it, so the length has to be checked
    // here.
    if (packed.size() != m_rowBytes || m_rowsWritten >= m_height)
        throw Error("Cannot encode the PNG: row " + std::to_string(m_rowsWritten + 1) + " does not fit.");
    Encoder& e = *m_encoder;
    if (!e.guarded([&] { png_write_row(e.png, packed.data()); }))
        e.fail("a row could not be written");
    ++m_rowsWritten;
}

std::vector<uint8_t> PalettePngWriter::finish() {
    if (m_rowsWritten != m_height)
        throw Error("Cannot encode the PNG: " + std::to_string(m_rowsWritten) + " of " +
                    std::to_string(m_height) + " rows were given.");
    Encoder& e = *m_encoder;
    if (!e.guarded([&] { png_write_end(e.png, e.info); }))
        e.fail("the end could not be written");
    // Moves the bytes out and leaves the encoder without them, so this is the last call on a
    // writer.
    return std::move(e.bytes);
}

} // namespace x35
