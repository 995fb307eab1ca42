#include "pictures/sheet.h"

#include "pictures/png_writer.h"
#include "pictures/sheet_geometry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace x35 {

namespace {

using sheet::CellGeometry;
using sheet::kGap;

// Palette indices, in the order of kSheetPalette; the band starts out as 0, the sheet's grey.
enum : uint8_t { kGreyIndex = 0, kBlackIndex = 1, kWhiteIndex = 2, kMarkerIndex = 3 };

// Rows drawn before they are packed and handed on: enough to amortise the per-row work of each cell,
// few enough that a band of the widest page stays at about 1 MiB.
constexpr int kBandRows = 64;

// A cell's pictures as palette indices, width x height each, loaded when its row is reached.
struct LoadedCell {
    CellGeometry geometry;
    std::vector<uint8_t> before, after;
};

std::vector<uint8_t> indicesOf(const std::function<Picture()>& load, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), kWhiteIndex);
    if (!load || out.empty())
        return out;
    const Picture p = load();
    const int w = std::min(width, p.width);
    for (int y = 0; y < std::min(height, p.height); ++y) {
        const uint32_t* in = p.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(p.width);
        uint8_t* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < w; ++x)
            row[x] = (in[x] & 0xFFFFFF) == kBlack ? kBlackIndex : kWhiteIndex;
    }
    return out;
}

void fill(uint8_t* line, int from, int count, uint8_t index) {
    if (count > 0)
        std::memset(line + from, index, static_cast<size_t>(count));
}

// One source row scaled into the line: each pixel drawn scale times. The scale is a template
// argument so that the inner loop is unrolled; this loop is most of the drawing.
template <int Scale> void drawScaledBy(uint8_t* out, const uint8_t* source, int width) {
    for (int px = 0; px < width; ++px, out += Scale)
        for (int k = 0; k < Scale; ++k)
            out[k] = source[px];
}

void drawScaled(uint8_t* line, int x, const uint8_t* source, int width, int scale) {
    uint8_t* out = line + x;
    switch (scale) {
    case 1:
        std::memcpy(out, source, static_cast<size_t>(width));
        return;
    case 2:
        return drawScaledBy<2>(out, source, width);
    case 3:
        return drawScaledBy<3>(out, source, width);
    case 4:
        return drawScaledBy<4>(out, source, width);
    default:
        for (int px = 0; px < width; ++px, out += scale)
            std::memset(out, source[px], static_cast<size_t>(scale));
    }
}

void drawLabelRow(uint8_t* line, int x, const std::string& label, int glyphRow, int scale) {
    for (size_t i = 0; i < label.size(); ++i) {
        const sheet::Glyph* glyph = sheet::glyphOf(label[i]);
        if (!glyph)
            continue;
        const int left = x + static_cast<int>(i) * sheet::kGlyphAdvance * scale;
        for (int gx = 0; gx < sheet::kGlyphW; ++gx)
            if (glyph->rows[static_cast<size_t>(glyphRow)] & (0x10 >> gx))
                fill(line, left + gx * scale, scale, kBlackIndex);
    }
}

// Row ly (from the cell's top) of one cell whose left edge is at x. above is the line before it when
// that line is in the same band: a picture row repeated by the scale is then copied from it, which
// halves the drawing at scale 2 and does better at higher scales.
void drawCellRow(uint8_t* line, const uint8_t* above, int x, int ly, const SheetCell& cell,
                 const LoadedCell& loaded, int scale) {
    const CellGeometry& g = loaded.geometry;
    const int m = g.margin;
    const int boxX = x + m, boxY = m;
    if (cell.mark == SheetMark::Missing) {
        if (ly >= boxY && ly < boxY + g.boxH) {
            const bool edge = ly < boxY + scale || ly >= boxY + g.boxH - scale;
            if (edge) {
                fill(line, boxX, g.boxW, kMarkerIndex);
            } else {
                fill(line, boxX, scale, kMarkerIndex);
                fill(line, boxX + g.boxW - scale, scale, kMarkerIndex);
            }
        }
    } else {
        if (cell.mark == SheetMark::Framed && ly < g.boxH + 2 * m) {
            if (ly < m || ly >= m + g.boxH) {
                fill(line, x, g.boxW + 2 * m, kMarkerIndex);
            } else {
                fill(line, x, m, kMarkerIndex);
                fill(line, boxX + g.boxW, m, kMarkerIndex);
            }
        }
        if (ly >= boxY && ly < boxY + g.boxH && cell.width > 0 && above && (ly - boxY) % scale != 0) {
            std::memcpy(line + boxX, above + boxX, static_cast<size_t>(g.boxW));
        } else if (ly >= boxY && ly < boxY + g.boxH && cell.width > 0) {
            const size_t sy = static_cast<size_t>((ly - boxY) / scale);
            const size_t w = static_cast<size_t>(cell.width);
            drawScaled(line, boxX, loaded.before.data() + sy * w, cell.width, scale);
            if (cell.after)
                drawScaled(line, boxX + cell.width * scale + g.pairGap, loaded.after.data() + sy * w,
                           cell.width, scale);
        }
    }
    if (ly >= g.labelTop && ly < g.labelTop + sheet::kGlyphH * scale)
        drawLabelRow(line, x, cell.label, (ly - g.labelTop) / scale, scale);
}

// Four indices (one byte each) into one byte, leftmost in the top bits. Read as a little-endian word
// v = i0 | i1 << 8 | i2 << 16 | i3 << 24, the product v * 0x40100401 holds i0 << 30 | i1 << 28 |
// i2 << 26 | i3 << 24 in its top byte, and every other partial product stays below bit 22.
void packRow(const uint8_t* indices, int width, uint8_t* out) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        uint32_t v;
        std::memcpy(&v, indices + x, 4);
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap32(v);
        *out++ = static_cast<uint8_t>((v * 0x40100401u) >> 24);
    }
    if (x < width) {
        uint8_t byte = 0;
        for (int i = 0; x + i < width; ++i)
            byte = static_cast<uint8_t>(byte | indices[x + i] << (6 - 2 * i));
        *out = byte;
    }
}

} // namespace

void PaintSheetPage(std::span<const SheetCell> cells, const SheetLayout& layout, size_t pageIndex,
                    const std::function<void(std::span<const uint8_t> row)>& row) {
    const SheetPage& page = layout.pages.at(pageIndex);
    const int scale = layout.scale;
    const size_t width = static_cast<size_t>(page.width);
    std::vector<uint8_t> band(width * kBandRows);
    std::vector<uint8_t> packed((width * kSheetBitDepth + 7) / 8);

    // The pictures of the row of cells being drawn; a band reaches into at most a few rows at once.
    size_t loadedRow = SIZE_MAX;
    std::vector<LoadedCell> loaded;
    auto load = [&](size_t r) {
        if (loadedRow == r)
            return;
        loaded.clear();
        loaded.shrink_to_fit();
        const SheetRow& sr = layout.rows[r];
        for (size_t k = sr.firstCell; k < sr.firstCell + sr.cellCount; ++k) {
            const SheetCell& c = cells[k];
            LoadedCell l{sheet::geometryOf(c, scale), {}, {}};
            if (c.mark != SheetMark::Missing) {
                l.before = indicesOf(c.picture, c.width, c.height);
                if (c.after)
                    l.after = indicesOf(c.after, c.width, c.height);
            }
            loaded.push_back(std::move(l));
        }
        loadedRow = r;
    };

    size_t firstRow = page.firstRow;
    const size_t endRow = page.firstRow + page.rowCount;
    for (int bandTop = 0; bandTop < page.height; bandTop += kBandRows) {
        const int bandRows = std::min(kBandRows, page.height - bandTop);
        std::memset(band.data(), kGreyIndex, width * static_cast<size_t>(bandRows));
        while (firstRow < endRow && layout.rows[firstRow].top + layout.rows[firstRow].height <= bandTop)
            ++firstRow;
        for (size_t r = firstRow; r < endRow && layout.rows[r].top < bandTop + bandRows; ++r) {
            const SheetRow& sr = layout.rows[r];
            load(r);
            const int from = std::max(bandTop, sr.top), to = std::min(bandTop + bandRows, sr.top + sr.height);
            for (size_t i = 0; i < sr.cellCount; ++i) {
                const SheetCell& cell = cells[sr.firstCell + i];
                const LoadedCell& l = loaded[i];
                const int x = kGap + static_cast<int>(i) * (layout.columnWidth + kGap);
                for (int y = from; y < std::min(to, sr.top + l.geometry.height); ++y) {
                    uint8_t* line = band.data() + static_cast<size_t>(y - bandTop) * width;
                    drawCellRow(line, y > bandTop ? line - width : nullptr, x, y - sr.top, cell, l, scale);
                }
            }
        }
        for (int y = 0; y < bandRows; ++y) {
            packRow(band.data() + static_cast<size_t>(y) * width, page.width, packed.data());
            row(packed);
        }
    }
}

std::vector<uint8_t> EncodeSheetPage(std::span<const SheetCell> cells, const SheetLayout& layout,
                                     size_t page) {
    const SheetPage& p = layout.pages.at(page);
    PalettePngWriter png(p.width, p.height, kSheetPalette, kSheetBitDepth);
    PaintSheetPage(cells, layout, page, [&](std::span<const uint8_t> row) { png.writeRow(row); });
    return png.finish();
}

} // namespace x35
