#include "pictures/gallery.h"

#include "base/error.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_commands.h"

namespace x35 {

std::vector<SheetCell> GalleryCells(const FullFlash& flash, const PictureTable& table) {
    std::vector<SheetCell> cells;
    cells.reserve(table.size());
    for (size_t k = 0; k < table.size(); ++k) {
        const PictureEntry e = table.at(k);
        SheetCell cell;
        cell.label = pictureName(k);
        if (!unexportableReason(flash, e).empty()) {
            cell.mark = SheetMark::Missing;
        } else {
            cell.width = static_cast<int>(e.PaddedWidth());
            cell.height = e.Height;
            cell.picture = [&flash, e] { return DrawFlashPicture(flash, e).picture; };
        }
        cells.push_back(std::move(cell));
    }
    return cells;
}

} // namespace x35
