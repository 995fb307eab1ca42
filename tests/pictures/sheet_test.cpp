#include "base/error.h"
#include "flash/picture_table.h"
#include "pictures/gallery.h"
#include "pictures/picture_commands.h"
#include "pictures/sheet.h"
#include "tests/support/test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace x35 {
namespace {

using test::TempDir;

// Cells of one size that draw nothing, for layouts alone.
std::vector<SheetCell> sizedCells(size_t count, int width, int height) {
    // The two empty braces in each cell stand for the picture loaders, which stay unset. The
    // failed-page test also uses these cells, since it looks only at paths and messages.
    std::vector<SheetCell> cells(count);
    for (size_t k = 0; k < count; ++k)
        cells[k] = {pictureName(k), width, height, SheetMark::None, {}, {}};
    return cells;
}

// Qt returns a null image for bytes it cannot decode, so callers check isNull before they read
// pixels.
QImage decode(const std::vector<uint8_t>& png) {
    return QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
}

// Pages stay within the limits and take every cell once, in order, with whole rows.
void expectPagesPartitionCells(const SheetLayout& layout, size_t cellCount) {
    // Both counters hold the end of what earlier pages have taken. Each page must start exactly
    // there, so a skipped cell fails as surely as a repeated one, and the two checks after the
    // loop catch cells or rows left over at the end.
    size_t nextCell = 0, nextRow = 0;
    for (const SheetPage& page : layout.pages) {
        EXPECT_LE(page.width, kMaxSheetSide);
        EXPECT_LE(page.height, kMaxSheetSide);
        // Both sides are widened before multiplying, so the product cannot overflow int.
        EXPECT_LE(uint64_t(page.width) * uint64_t(page.height), kMaxSheetPixels);
        EXPECT_EQ(page.firstCell, nextCell);
        EXPECT_EQ(page.firstRow, nextRow);
        size_t cells = 0;
        for (size_t r = page.firstRow; r < page.firstRow + page.rowCount; ++r) {
            EXPECT_EQ(layout.rows[r].firstCell, nextCell + cells);
            // A row's top is measured from the top of its own page, not from the start of the
            // sheet.
            EXPECT_LE(layout.rows[r].top + layout.rows[r].height, page.height);
            cells += layout.rows[r].cellCount;
        }
        EXPECT_EQ(cells, page.cellCount);
        nextCell += page.cellCount;
        nextRow += page.rowCount;
    }
    EXPECT_EQ(nextCell, cellCount);
    EXPECT_EQ(nextRow, layout.rows.size());
}

TEST(SheetLayout, PagesStayWithinTheLimitsAtEveryScaleAndWidth) {
    struct Case {
        const char* name;
        int width, height, scale, columns;
        size_t pages; // 0: not checked
    };
    // A column count of 0 leaves the choice to the layout, so the count it picks is compared only
    // where a case names one.
    const Case cases[] = {
        {"255 at 2x, default width", 256, 255, 2, 0, 5},
        {"255 at 1x, one column", 256, 255, 1, 1, 0},
        {"255 at 8x, widest page", 256, 255, 8, 7, 0},
        {"255 at 1x, widest page: the pixel limit binds", 256, 255, 1, 60, 0},
        {"small ones at 1x, widest page", 8, 8, 1, 300, 0},
        {"one page", 104, 80, 1, 0, 1},
    };
    for (const Case& c : cases) {
        const size_t count = std::string(c.name) == "one page" ? 20 : 564;
        const std::vector<SheetCell> cells = sizedCells(count, c.width, c.height);
        const SheetOptions options{c.scale, c.columns};
        // LayoutSheet throws on options that have a problem, so this check comes first and shows
        // the reason by itself.
        ASSERT_EQ(sheetOptionsProblem(cells, options), "") << c.name;
        const SheetLayout layout = LayoutSheet(cells, options);
        if (c.columns > 0) {
            EXPECT_EQ(layout.columns, c.columns) << c.name;
        }
        if (c.pages > 0) {
            EXPECT_EQ(layout.pages.size(), c.pages) << c.name;
        }
        expectPagesPartitionCells(layout, cells.size());
    }
}

TEST(SheetLayout, RefusesWhatCannotBeLaidOut) {
    const std::vector<SheetCell> cells = sizedCells(10, 256, 255);
    // Scales just outside the range at both ends, one column too many at scale 8, and a negative
    // column count. Each must be refused twice over: with a message from sheetOptionsProblem and
    // with an Error from LayoutSheet.
    for (const SheetOptions& bad :
         {SheetOptions{0, 0}, SheetOptions{kMaxSheetScale + 1, 0}, SheetOptions{8, 8}, SheetOptions{2, -1}}) {
        const std::string why = sheetOptionsProblem(cells, bad);
        EXPECT_FALSE(why.empty()) << bad.scale << " " << bad.columns;
        EXPECT_THROW(LayoutSheet(cells, bad), Error);
    }
    EXPECT_NE(sheetOptionsProblem(cells, {8, 8}).find("at most 7 fit"), std::string::npos)
        << sheetOptionsProblem(cells, {8, 8});
    // A sheet without cells is refused even with default options.
    EXPECT_FALSE(sheetOptionsProblem({}, {}).empty());
    // More columns than cells: the row is as wide as the cells.
    EXPECT_EQ(LayoutSheet(cells, {1, 50}).columns, 10);
}

TEST(SheetLayout, PagePaths) {
    // The page number goes before the extension. A dot in a folder name, as in "a.b/sheet", or at
    // the start of the file name, as in ".png", does not begin an extension, so the number is then
    // appended at the end.
    const std::pair<const char*, const char*> cases[] = {
        {"sheet.png", "sheet-3.png"},
        {"out/g.PNG", "out/g-3.PNG"},
        {"a.b/sheet", "a.b/sheet-3"},
        {".png", ".png-3"},
    };
    for (const auto& [first, third] : cases) {
        // The page index counts from 0 while the number in the name counts from 1: index 0 keeps
        // the path as given and index 2 gives "-3".
        EXPECT_EQ(sheetPagePath(first, 0), first);
        EXPECT_EQ(sheetPagePath(first, 2), third);
    }
}

// Two pictures: a 16 x 3 one with a known pattern, and a pair whose after is the negative of its
// before; a missing one and a framed one.
struct Fixture {
    // Calls per loader name. The loaders in cells hold a pointer to this fixture, so it must stay
    // in place and outlive them; a copy would still count into the original.
    std::map<std::string, int> loads;
    std::vector<SheetCell> cells;
    Picture pattern = Picture::filled(16, 3, kWhite);

    Fixture() {
        // Each column gets one black pixel, in rows 0, 1, 2, 0 and so on, so a picture drawn one
        // pixel off or upside down no longer matches.
        for (int x = 0; x < 16; ++x)
            pattern.setPixel(x, x % 3, kBlack);
        auto counted = [this](const std::string& name, Picture p) {
            return [this, name, p] {
                ++loads[name];
                return p;
            };
        };
        Picture negative = pattern;
        for (uint32_t& px : negative.pixels)
            px = px == kBlack ? kWhite : kBlack;
        cells.push_back({"1_wbmp", 16, 3, SheetMark::None, counted("plain", pattern), {}});
        cells.push_back(
            {"2_wbmp", 16, 3, SheetMark::None, counted("before", pattern), counted("after", negative)});
        // A missing picture has no size and no loader, so whatever appears in this cell comes from
        // the sheet painter itself.
        cells.push_back({"3_wbmp", 0, 0, SheetMark::Missing, {}, {}});
        cells.push_back({"4_wbmp", 16, 3, SheetMark::Framed, counted("framed", pattern), {}});
    }
};

QRgb at(const QImage& image, int x, int y) {
    // QImage::pixel returns an alpha byte on top; masking it leaves the 0xRRGGBB form that Picture
    // and the sheet colours use.
    return image.pixel(x, y) & 0xFFFFFF;
}

TEST(SheetPaint, DrawsPicturesPairsFramesAndLabelsInFourColours) {
    Fixture f;
    for (const int scale : {1, 3}) {
        const SheetLayout layout = LayoutSheet(f.cells, {scale, 2});
        // Four cells in two columns fit on one page, so the two scales draw two pages in all. That
        // is the load count expected of every loader at the end.
        ASSERT_EQ(layout.pages.size(), 1u);
        const QImage page = decode(EncodeSheetPage(f.cells, layout, 0));
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(page.format(), QImage::Format_Indexed8);
        EXPECT_EQ(page.colorTable().size(), 4);
        EXPECT_EQ(page.width(), layout.pages[0].width);
        EXPECT_EQ(page.height(), layout.pages[0].height);

        // Cell k sits at column k % 2 of row k / 2; each picture box is one frame margin (scale) in.
        const int gap = 6, column = layout.columnWidth + gap;
        // The gap of 6 between cells is the same at both scales, while the frame margin grows with
        // the scale.
        auto boxX = [&](size_t k) { return gap + static_cast<int>(k % 2) * column + scale; };
        auto boxY = [&](size_t k) { return layout.rows[k / 2].top + scale; };
        int diffs = 0;
        for (int y = 0; y < 3 * scale; ++y)
            for (int x = 0; x < 16 * scale; ++x) {
                // Integer division maps a sheet pixel back to its source: at scale 3, sheet
                // columns 3 to 5 all show source column 1.
                const QRgb want = f.pattern.pixel(x / scale, y / scale);
                diffs += at(page, boxX(0) + x, boxY(0) + y) != want;
                diffs += at(page, boxX(1) + x, boxY(1) + y) != want;
                // The after picture starts 3 * scale to the right of the before one. It is the
                // negative, so here a pixel equal to the source counts as a difference.
                diffs += at(page, boxX(1) + 16 * scale + 3 * scale + x, boxY(1) + y) == want;
                diffs += at(page, boxX(3) + x, boxY(3) + y) != want;
            }
        EXPECT_EQ(diffs, 0) << "scale " << scale;
        // The grey between before and after, the marker's frames, and ink in the labels.
        EXPECT_EQ(at(page, boxX(1) + 16 * scale + scale, boxY(1)), kSheetGrey);
        EXPECT_EQ(at(page, boxX(2), boxY(2)), kSheetMarker);
        EXPECT_EQ(at(page, boxX(2) + 4 * scale, boxY(2) + 4 * scale), kSheetGrey);
        // The frame lies just outside the picture box, so it is probed one pixel before the upper
        // left corner and one past the lower right. The same spot beside the unframed cell 0 must
        // be grey.
        EXPECT_EQ(at(page, boxX(3) - 1, boxY(3) - 1), kSheetMarker);
        EXPECT_EQ(at(page, boxX(3) + 16 * scale, boxY(3) + 3 * scale), kSheetMarker);
        EXPECT_EQ(at(page, boxX(0) - 1, boxY(0) - 1), kSheetGrey);
        for (const size_t k : {0, 2}) {
            int ink = 0;
            // Starting 8 * scale below the box top skips the picture of cell 0, which is only 3 *
            // scale high, so its black pixels are not counted as ink.
            for (int y = boxY(k) + 8 * scale; y < layout.rows[k / 2].top + layout.rows[k / 2].height; ++y)
                for (int x = boxX(k) - scale; x < boxX(k) + 30 * scale; ++x)
                    ink += at(page, x, y) == kBlack;
            // The threshold grows with the area of a scaled dot: 10 pixels at scale 1, 90 at scale
            // 3.
            EXPECT_GT(ink, 10 * scale * scale) << "label of cell " << k << " at scale " << scale;
        }
    }
    // Each picture is loaded once per page drawn, whatever the bands.
    for (const auto& [name, count] : f.loads)
        EXPECT_EQ(count, 2) << name;
}

TEST(SheetWrite, AFailedPageEndsTheSheetWithItsError) {
    const std::vector<SheetCell> cells = sizedCells(564, 256, 255);
    std::vector<std::string> saved;
    const SavePageFn save = [&](const std::string& path, std::span<const uint8_t>) {
        if (saved.size() == 2)
            throw Error("Cannot save \"" + path + "\": No space left on device");
        saved.push_back(path);
    };
    try {
        WriteSheet(cells, LayoutSheet(cells, {}), "s.png", save);
        FAIL() << "the third page should have failed";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot save \"s-3.png\": No space left on device");
    }
    EXPECT_EQ(saved.size(), 2u);
}

// The heaviest gallery: an S35 flash whose 564 entries are all 255 x 255.
TEST(Gallery, LargestPicturesGivePagesAnyViewerOpens) {
    TempDir dir;
    const std::string path = dir.file("big.bin");
    WriteDemoFlash(path, {.model = PhoneModel::S35, .largestPictures = true}, ExistingFile::Replace);
    const FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    std::vector<SheetCell> cells = GalleryCells(flash, table);
    ASSERT_EQ(cells.size(), 564u);
    auto loads = std::make_shared<std::vector<int>>(cells.size(), 0);
    for (size_t k = 0; k < cells.size(); ++k)
        cells[k].picture = [inner = cells[k].picture, loads, k] {
            ++(*loads)[k];
            return inner();
        };
    std::vector<QImage> pages;
    const SheetLayout layout = LayoutSheet(cells, {});
    const CommandOutcome out =
        WriteSheet(cells, layout, dir.file("g.png"), [&](const std::string&, std::span<const uint8_t> bytes) {
            pages.push_back(decode({bytes.begin(), bytes.end()}));
        });
    ASSERT_GT(pages.size(), 1u);
    ASSERT_EQ(out.outputs.size(), pages.size());
    EXPECT_EQ(out.outputs.back(), dir.file("g-" + std::to_string(pages.size()) + ".png"));
    expectPagesPartitionCells(layout, cells.size());
    EXPECT_EQ(*loads, std::vector<int>(cells.size(), 1));
    for (size_t p = 0; p < pages.size(); ++p) {
        ASSERT_FALSE(pages[p].isNull()) << p;
        EXPECT_EQ(pages[p].width(), layout.pages[p].width);
        EXPECT_EQ(pages[p].height(), layout.pages[p].height);
    }
    // The last picture, at its place on the last page, as the flash has it.
    const SheetRow& last = layout.rows.back();
    const int x = 6 + static_cast<int>(last.cellCount - 1) * (layout.columnWidth + 6) + 2;
    const Picture p = DrawFlashPicture(flash, table.at(563));
    int diffs = 0;
    for (int y = 0; y < 255; ++y)
        for (int px = 0; px < 256; ++px)
            diffs += (pages.back().pixel(x + 2 * px, last.top + 2 + 2 * y) & 0xFFFFFF) != p.pixel(px, y);
    EXPECT_EQ(diffs, 0);
}

} // namespace
} // namespace x35
