#include "pictures/gallery.h"

#include "base/error.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_commands.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace x35 {

namespace {

constexpr uint32_t kSheet = 0xC8C8C8, kMissing = 0xD02020;
constexpr int kGap = 6;
constexpr int kSheetWidth = 1200; // at scale 1; wider pictures widen the sheet

// A 5 x 7 font for the characters of picture names; QPainter's text would need a running GUI.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows; // bit 4 leftmost
};
constexpr std::array<Glyph, 15> kFont = {{
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}},
    {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}},
}};
constexpr int kGlyphW = 5, kGlyphH = 7, kGlyphAdvance = 6;

int textWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : (static_cast<int>(text.size()) * kGlyphAdvance - 1) * scale;
}

void fillRect(Picture& sheet, int x0, int y0, int w, int h, uint32_t rgb) {
    for (int y = std::max(0, y0); y < std::min(sheet.height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(sheet.width, x0 + w); ++x)
            sheet.setPixel(x, y, rgb);
}

void drawText(Picture& sheet, int x0, int y0, const std::string& text, int scale) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto glyph =
            std::find_if(kFont.begin(), kFont.end(), [&](const Glyph& g) { return g.c == text[i]; });
        if (glyph == kFont.end())
            continue;
        for (int gy = 0; gy < kGlyphH; ++gy)
            for (int gx = 0; gx < kGlyphW; ++gx)
                if (glyph->rows[gy] & (0x10 >> gx))
                    fillRect(sheet, x0 + (static_cast<int>(i) * kGlyphAdvance + gx) * scale, y0 + gy * scale,
                             scale, scale, kBlack);
    }
}

struct Cell {
    size_t k;
    int x, y, w, h; // the picture's box on the sheet
    int cellW;      // box or name, whichever is wider
    bool drawable;
};

} // namespace

Picture MakeGallery(const FullFlash& flash, const PictureTable& table, int scale) {
    if (scale < 1 || scale > kMaxGalleryScale)
        throw Error("The gallery scale must be 1 to " + std::to_string(kMaxGalleryScale) + ", not " +
                    std::to_string(scale) + ".");
    const int labelH = (kGlyphH + 3) * scale;
    std::vector<Cell> cells;
    int sheetW = kSheetWidth * scale;
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry& e = table.at(k);
        Cell c{k, 0, 0, 0, 0, 0, unexportableReason(flash, e).empty()};
        c.w = c.drawable ? static_cast<int>(e.PaddedWidth()) * scale : 8 * scale;
        c.h = c.drawable ? e.Height * scale : 8 * scale;
        c.cellW = std::max(c.w, textWidth(pictureName(k), scale));
        sheetW = std::max(sheetW, c.cellW + 2 * kGap);
        cells.push_back(c);
    }

    // Rows of cells, left to right, each as high as its tallest picture plus the names.
    int x = kGap, y = kGap, rowH = 0;
    for (Cell& c : cells) {
        if (x + c.cellW + kGap > sheetW && x > kGap) {
            x = kGap;
            y += rowH + labelH + kGap;
            rowH = 0;
        }
        c.x = x;
        c.y = y;
        x += c.cellW + kGap;
        rowH = std::max(rowH, c.h);
    }
    const int sheetH = y + rowH + labelH + kGap;

    Picture sheet = Picture::filled(sheetW, sheetH, kSheet);
    for (const Cell& c : cells) {
        const PictureEntry& e = table.at(c.k);
        if (c.drawable) {
            const Picture p = DrawFlashPicture(flash, e).picture;
            for (int py = 0; py < p.height; ++py)
                for (int px = 0; px < p.width; ++px)
                    fillRect(sheet, c.x + px * scale, c.y + py * scale, scale, scale, p.pixel(px, py));
        } else {
            fillRect(sheet, c.x, c.y, c.w, scale, kMissing);
            fillRect(sheet, c.x, c.y + c.h - scale, c.w, scale, kMissing);
            fillRect(sheet, c.x, c.y, scale, c.h, kMissing);
            fillRect(sheet, c.x + c.w - scale, c.y, scale, c.h, kMissing);
        }
        drawText(sheet, c.x, c.y + c.h + 2 * scale, pictureName(c.k), scale);
    }
    return sheet;
}

} // namespace x35
