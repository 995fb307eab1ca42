#include "pictures/sheet.h"

#include "base/error.h"
#include "pictures/sheet_geometry.h"

#include <algorithm>

namespace x35 {

namespace sheet {

CellGeometry geometryOf(const SheetCell& cell, int scale) {
    CellGeometry g{};
    g.margin = scale;
    g.pairGap = cell.after ? 3 * scale : 0;
    if (cell.mark == SheetMark::Missing) {
        g.boxW = g.boxH = 8 * scale;
        g.pairGap = 0;
    } else {
        const int w = std::max(cell.width, 0) * scale, h = std::max(cell.height, 0) * scale;
        g.boxW = cell.after ? 2 * w + g.pairGap : w;
        g.boxH = h;
    }
    // At scale 2 a plain 10 x 20 picture has a 20 x 40 box and a margin of 2, so the label starts
    // at 40 + 4 + 2 = 46 and the cell is 46 + 18 = 64 high.
    g.labelTop = g.boxH + 2 * g.margin + scale;
    // A label wider than its picture widens the cell, which keeps it from running into the next
    // column.
    g.width = std::max(g.boxW + 2 * g.margin, textWidth(cell.label, scale));
    g.height = g.labelTop + (kGlyphH + 2) * scale;
    return g;
}

} // namespace sheet

namespace {

using sheet::kGap;

int widestCell(std::span<const SheetCell> cells, int scale) {
    int widest = 1;
    for (const SheetCell& c : cells)
        widest = std::max(widest, sheet::geometryOf(c, scale).width);
    return widest;
}

int pageWidth(int columns, int columnWidth) {
    // One gap more than there are columns: 3 columns of 100 take 6 + 3 * 106 = 324 pixels.
    return kGap + columns * (columnWidth + kGap);
}

int columnsFor(std::span<const SheetCell> cells, const SheetOptions& options, int columnWidth) {
    int columns = options.columns;
    // At scale 2 with cells 100 wide this gives (2400 - 6) / 106 = 22 columns, and at least one
    // however wide a cell is. The count is then capped at the number of cells, so a short sheet
    // gets no blank columns.
    if (columns <= 0)
        columns = std::max(1, (1200 * options.scale - kGap) / (columnWidth + kGap));
    return static_cast<int>(
        std::min<size_t>(static_cast<size_t>(columns), std::max<size_t>(cells.size(), 1)));
}

} // namespace

std::string sheetOptionsProblem(std::span<const SheetCell> cells, const SheetOptions& options) {
    if (options.scale < 1 || options.scale > kMaxSheetScale)
        return "The sheet scale must be 1 to " + std::to_string(kMaxSheetScale) + ", not " +
               std::to_string(options.scale) + ".";
    if (options.columns < 0)
        return "The number of columns must be 1 or more, not " + std::to_string(options.columns) + ".";
    if (cells.empty())
        return "There are no pictures to put on a sheet.";
    // The scale and the cells are checked by now, as the measuring needs both.
    const int columnWidth = widestCell(cells, options.scale);
    const int columns = columnsFor(cells, options, columnWidth);
    // Tests the capped count, so 1000 columns asked for 3 cells count as 3. The sum is 64-bit
    // because a large count could overflow an int.
    if (static_cast<int64_t>(kGap) + int64_t{columns} * (columnWidth + kGap) > kMaxSheetSide) {
        const int fit = std::max(1, (kMaxSheetSide - kGap) / (columnWidth + kGap));
        return std::to_string(columns) + " columns of " + std::to_string(columnWidth) +
               " pixels would make the sheet wider than " + std::to_string(kMaxSheetSide) +
               " pixels; at scale " + std::to_string(options.scale) + " at most " + std::to_string(fit) +
               " fit.";
    }
    return {};
}

SheetLayout LayoutSheet(std::span<const SheetCell> cells, const SheetOptions& options) {
    if (const std::string why = sheetOptionsProblem(cells, options); !why.empty())
        throw Error(why);
    SheetLayout layout;
    layout.scale = options.scale;
    layout.columnWidth = widestCell(cells, options.scale);
    layout.columns = columnsFor(cells, options, layout.columnWidth);
    const int width = pageWidth(layout.columns, layout.columnWidth);

    SheetPage page;
    page.width = width;
    // The height starts with the top gap, and each row adds itself and the gap below it.
    page.height = kGap;
    for (size_t first = 0; first < cells.size(); first += static_cast<size_t>(layout.columns)) {
        SheetRow row;
        row.firstCell = first;
        row.cellCount = std::min(cells.size() - first, static_cast<size_t>(layout.columns));
        for (size_t k = first; k < first + row.cellCount; ++k)
            row.height = std::max(row.height, sheet::geometryOf(cells[k], options.scale).height);
        const int64_t grown = int64_t{page.height} + row.height + kGap;
        // Either limit can end a page: at a width of 16000 the pixel limit already stops it at a
        // height of 8000.
        const bool fits = grown <= kMaxSheetSide && uint64_t(grown) * uint64_t(width) <= kMaxSheetPixels;
        // Only a page that has rows is closed, so no page is stored without one.
        if (!fits && page.rowCount > 0) {
            layout.pages.push_back(page);
            // The current row is not in layout.rows yet, so the size is its index, the first of
            // the new page.
            page = SheetPage{layout.rows.size(), 0, first, 0, width, kGap};
        }
        // Set after a possible page change, since top counts from the row's own page.
        row.top = page.height;
        page.height += row.height + kGap;
        ++page.rowCount;
        page.cellCount += row.cellCount;
        layout.rows.push_back(row);
    }
    layout.pages.push_back(page);
    return layout;
}

std::string sheetPagePath(const std::string& path, size_t page) {
    if (page == 0)
        return path;
    // The number goes before the extension; a name's leading dot starts no extension.
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot in a directory name is no extension either: "a.b/sheet" becomes "a.b/sheet-2" for page
    // 1.
    const size_t cut = dot != std::string::npos && dot > nameStart ? dot : path.size();
    return path.substr(0, cut) + "-" + std::to_string(page + 1) + path.substr(cut);
}

CommandOutcome WriteSheet(std::span<const SheetCell> cells, const SheetLayout& layout, const std::string& path,
                          const SavePageFn& save, const CheckPageFn& check) {
    // A later page's name can lead to the dump: found only when its turn came, the pages before it would
    // already have replaced older files.
    if (check)
        for (size_t p = 0; p < layout.pages.size(); ++p)
            check(sheetPagePath(path, p));
    // A save that fails ends the sheet with its error; the caller's saves decide what the pages before it
    // became (the command line stages them all and puts none in place then).
    CommandOutcome outcome;
    for (size_t p = 0; p < layout.pages.size(); ++p) {
        const std::string pagePath = sheetPagePath(path, p);
        save(pagePath, EncodeSheetPage(cells, layout, p));
        outcome.outputs.push_back(pagePath);
    }
    return outcome;
}

} // namespace x35
