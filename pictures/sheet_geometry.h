#pragma once

#include <array>
#include <cstdint>
#include <string>

// What the sheet's layout and its drawing share: the font of the labels and the geometry of a cell.

namespace x35 {
struct SheetCell;
}

namespace x35::sheet {

// A 5 x 7 font for the characters of picture names; a system font would need a running GUI.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows; // bit 4 leftmost
};
inline constexpr std::array<Glyph, 15> kFont = {{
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
inline constexpr int kGlyphW = 5, kGlyphH = 7, kGlyphAdvance = 6;

// Characters outside the font keep their place but draw nothing.
inline const Glyph* glyphOf(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c)
            return &g;
    return nullptr;
}

inline int textWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : (static_cast<int>(text.size()) * kGlyphAdvance - 1) * scale;
}

// The geometry of a cell at a scale, in sheet pixels. The frame margin is there for every cell, so
// that framed and plain cells line up.
inline constexpr int kGap = 6; // between cells and around the page
struct CellGeometry {
    int margin;     // frame thickness, around the picture box
    int boxW, boxH; // the picture, the pair (with its separator) or the stand-in frame
    int pairGap;    // between before and after
    int labelTop;   // from the cell's top
    int width, height;
};
CellGeometry geometryOf(const SheetCell& cell, int scale);

} // namespace x35::sheet
