#pragma once

#include "change/outcome.h"
#include "pictures/picture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace x35 {

// A contact sheet: cells of pictures with their labels in a grid, on as many pages as it takes to keep
// every page within what common viewers open. Debian's ImageMagick policy allows "16KP" a side and
// "128MP" in all, which it reads as 16,000 and 128,000,000 pixels.
inline constexpr int kMaxSheetSide = 16000;
inline constexpr uint64_t kMaxSheetPixels = 128'000'000;
inline constexpr int kDefaultSheetScale = 2;
inline constexpr int kMaxSheetScale = 8;

// The four colours of a page, in palette order: the sheet's grey (around the cells and under the
// labels), black and white of the pictures and labels, and the marker colour.
inline constexpr uint32_t kSheetGrey = 0xC8C8C8, kSheetMarker = 0xD02020;
inline constexpr std::array<uint32_t, 4> kSheetPalette = {kSheetGrey, kBlack, kWhite, kSheetMarker};

enum class SheetMark {
    None,
    Framed,  // a frame in the marker colour around the picture (or pair)
    Missing, // no picture: an empty frame in the marker colour stands in for it
};

// One cell. The pictures are loaded only when their row of cells is drawn, and dropped after it, so a
// sheet of any number of cells holds one row of pictures at a time.
struct SheetCell {
    std::string label;
    int width = 0, height = 0; // each picture's size in its own pixels (ignored for Missing)
    SheetMark mark = SheetMark::None;
    std::function<Picture()> picture; // the picture, or the "before" of a pair
    std::function<Picture()> after;   // set for a before | after pair of pictures of the same size
};

struct SheetOptions {
    int scale = kDefaultSheetScale; // each picture pixel drawn scale x scale, 1..kMaxSheetScale
    int columns = 0;                // cells per row; 0 fills about 1200 pixels per scale
};

struct SheetRow {
    size_t firstCell = 0, cellCount = 0;
    int top = 0; // within its page
    int height = 0;
};
struct SheetPage {
    size_t firstRow = 0, rowCount = 0;
    size_t firstCell = 0, cellCount = 0;
    int width = 0, height = 0;
};
struct SheetLayout {
    int scale = 1, columns = 1;
    int columnWidth = 0; // the widest cell
    std::vector<SheetRow> rows;
    std::vector<SheetPage> pages;
};

// Why the options cannot lay out these cells (a scale out of range, more columns than fit a page's
// width), ready for the user; empty when they can.
std::string sheetOptionsProblem(std::span<const SheetCell> cells, const SheetOptions& options);
// Rows of cells filled left to right, pages filled with whole rows up to kMaxSheetSide and
// kMaxSheetPixels. Throws Error with sheetOptionsProblem's text.
SheetLayout LayoutSheet(std::span<const SheetCell> cells, const SheetOptions& options);

// The packed 2-bit rows (palette indices as above) of one page, top row first, drawn a band of rows at
// a time: row is called once per pixel row with rowBytes(page width) bytes.
inline constexpr int kSheetBitDepth = 2;
void PaintSheetPage(std::span<const SheetCell> cells, const SheetLayout& layout, size_t page,
                    const std::function<void(std::span<const uint8_t> row)>& row);
// The page as a palette PNG, encoded as it is painted.
std::vector<uint8_t> EncodeSheetPage(std::span<const SheetCell> cells, const SheetLayout& layout,
                                     size_t page);

// "sheet.png" for page 0, "sheet-2.png" for page 1, and so on.
std::string sheetPagePath(const std::string& path, size_t page);

// Where each page's encoded bytes go, in one call per page; throws Error when they cannot be saved.
using SavePageFn = std::function<void(const std::string& path, std::span<const uint8_t> bytes)>;

// Refuses a page's name before anything is saved (a name that leads to a file the command reads).
using CheckPageFn = std::function<void(const std::string& path)>;

// Checks every page's name of the laid-out cells, then saves every page; the outcome's outputs are the
// pages' paths, in order. A page that cannot be saved ends it with the save's Error; the pages after it
// are not saved.
CommandOutcome WriteSheet(std::span<const SheetCell> cells, const SheetLayout& layout, const std::string& path,
                          const SavePageFn& save, const CheckPageFn& check = {});

} // namespace x35
