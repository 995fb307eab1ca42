#include "cli/sheet_output.h"

#include "cli/cli_common.h"
#include "flash/picture_table.h"
#include "pictures/gallery.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_file.h"

#include <algorithm>

namespace x35::cli {

// A device or a FIFO has no format in its name: the sheet is written into it as it is, and the file
// layer refuses a folder in its own words.
void requireSheetName(const std::string& out, const std::string& what) {
    refuseBinaryToTerminal(out, what);
    if (out != "-" && !isOtherThanRegularFile(out) && formatForPath(out) != PictureFormat::Png)
        throw Error(what + " is written as PNG; give a name ending in .png (or -), not '" + out + "'",
                    ErrorKind::Usage);
}

std::string writeSheetOutput(const std::vector<SheetCell>& cells, const SheetOptions& options,
                             const std::string& out, OutputOptions output) {
    // Nothing to draw is an answer, not an error: no page is written and an older one stays.
    if (cells.empty())
        return "no sheet (no picture to draw)";
    if (const std::string why = sheetOptionsProblem(cells, options); !why.empty())
        throw Error(why, ErrorKind::Usage);
    const SheetLayout layout = LayoutSheet(cells, options);
    // Standard output, a device or a FIFO takes one page; a sheet that needs more goes to files, and a
    // page named after a device would be a new file beside it ("/dev/null-2").
    if (out == "-" || isOtherThanRegularFile(out)) {
        const size_t pages = layout.pages.size();
        if (pages > 1)
            throw Error("the sheet takes " + std::to_string(pages) + " pages and " +
                            (out == "-" ? "standard output" : out) + " holds one; give a file name",
                        ErrorKind::Usage);
    }
    output.dashIsStdout = true;
    // Every page or none: a page that fails (a full disk) leaves every older page as it was.
    PictureFiles pages(output);
    const CommandOutcome sheet = WriteSheet(
        cells, layout, out,
        [&pages](const std::string& path, std::span<const uint8_t> bytes) { pages.addBytes(path, bytes); },
        [&pages](const std::string& path) { pages.check(path); });
    pages.commit();
    std::string names;
    int widest = 0, tallest = 0;
    for (size_t p = 0; p < sheet.outputs.size(); ++p) {
        names += (p == 0 ? "" : ", ") + outputName(sheet.outputs[p]);
        widest = std::max(widest, layout.pages[p].width);
        tallest = std::max(tallest, layout.pages[p].height);
    }
    return "wrote " + names + " (" + std::to_string(cells.size()) +
           (cells.size() == 1 ? " picture" : " pictures") + " at " + std::to_string(options.scale) + "x in " +
           std::to_string(layout.columns) + (layout.columns == 1 ? " column, " : " columns, ") +
           std::to_string(sheet.outputs.size()) +
           (sheet.outputs.size() == 1 ? " page" : " pages") + " of at most " + std::to_string(widest) + " x " +
           std::to_string(tallest) + ")";
}

std::vector<SheetCell> pictureSetCells(const PictureSet& set) {
    std::vector<SheetCell> cells;
    cells.reserve(set.pictures.size());
    for (size_t k = 0; k < set.pictures.size(); ++k) {
        const SetPicture& p = set.pictures[k];
        // A skin's missing section still has its place, so that numbers line up with the dump's.
        if (p.name.empty())
            cells.push_back(PackedCell(pictureName(k) + " (missing)", 0, 0, {}));
        else if (!p.sizeKnown)
            cells.push_back(PackedCell(p.name + " (size unknown)", 0, 0, {}));
        else
            cells.push_back(PackedCell(p.name, p.width, p.height, p.packed));
    }
    return cells;
}

std::vector<SheetCell> differenceCells(const PictureSet& a, const PictureSet& b,
                                       const std::vector<PictureDifference>& differences) {
    std::vector<SheetCell> cells;
    for (const PictureDifference& d : differences) {
        const SetPicture* pa = d.inA ? &a.pictures[d.number - 1] : nullptr;
        const SetPicture* pb = d.inB ? &b.pictures[d.number - 1] : nullptr;
        if (pa != nullptr && pb != nullptr && !d.sizeDiffers)
            // Which side is which, on the sheet itself: the Changed: line names the files A and B.
            cells.push_back(
                PackedPairCell(d.name + " (A | B)", pa->width, pa->height, pa->packed, pb->packed));
        else if (pb != nullptr)
            cells.push_back(PackedCell(d.name + (pa == nullptr ? " (only in B)" : " (B; the size differs)"),
                                       pb->width, pb->height,
                                       pb->sizeKnown ? pb->packed : std::vector<uint8_t>{}));
        else
            cells.push_back(PackedCell(d.name + " (only in A)", pa->width, pa->height,
                                       pa->sizeKnown ? pa->packed : std::vector<uint8_t>{}));
    }
    return cells;
}

std::vector<SheetCell> insertionCells(const FullFlash& flash, const PictureTable& table,
                                      const InsertOutcome& dryRun) {
    std::vector<SheetCell> cells;
    for (const SkinWrite& w : dryRun.writes) {
        if (w.bytesDiffering == 0)
            continue;
        // The bytes land on the largest picture that starts at their offset, the section's own first.
        const PictureEntry* target = &table.at(w.section - 1);
        for (const PictureEntry& e : table.entries())
            if (e.FileOffset() == w.offset &&
                (target->FileOffset() != w.offset || e.PackedSize() > target->PackedSize()))
                target = &e;
        std::vector<uint8_t> before = ReadPackedBytes(flash, *target);
        std::vector<uint8_t> after = before;
        std::copy_n(w.bytes.begin(), std::min(w.bytes.size(), after.size()), after.begin());
        cells.push_back(PackedPairCell(skinSectionName(w.section), target->Width, target->Height,
                                       std::move(before), std::move(after)));
    }
    return cells;
}

} // namespace x35::cli
