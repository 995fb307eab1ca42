#include "pictures/gallery.h"

#include "base/error.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_commands.h"

#include <memory>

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
            cell.picture = [&flash, e] { return DrawFlashPicture(flash, e); };
        }
        cells.push_back(std::move(cell));
    }
    return cells;
}

namespace {

// The cell keeps its bytes (shared by the copies a std::function makes) and decodes them only when
// its row is drawn.
std::function<Picture()> decoder(std::vector<uint8_t> packed, uint8_t width, uint8_t height) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(packed));
    return [bytes, width, height] { return DecodePicture(*bytes, width, height); };
}

SheetCell sizedCell(std::string label, uint8_t width, uint8_t height) {
    SheetCell cell;
    cell.label = std::move(label);
    if (width == 0 || height == 0) {
        cell.mark = SheetMark::Missing;
    } else {
        // A width of 13 gives a cell 16 wide, which is the width DecodePicture returns for it.
        cell.width = static_cast<int>(paddedWidthOf(width));
        cell.height = height;
    }
    return cell;
}

} // namespace

SheetCell PackedCell(std::string label, uint8_t width, uint8_t height, std::vector<uint8_t> packed) {
    // A section without DATA holds no picture, like a dump's entry outside the file.
    SheetCell cell = sizedCell(std::move(label), packed.empty() ? 0 : width, height);
    if (cell.mark == SheetMark::None)
        cell.picture = decoder(std::move(packed), width, height);
    return cell;
}

SheetCell PackedPairCell(std::string label, uint8_t width, uint8_t height, std::vector<uint8_t> before,
                         std::vector<uint8_t> after) {
    SheetCell cell = sizedCell(std::move(label), width, height);
    // Only the size decides here: unlike in PackedCell, empty bytes on one side do not make the
    // cell Missing but decode to an all-white picture.
    if (cell.mark == SheetMark::None) {
        cell.mark = SheetMark::Framed;
        cell.picture = decoder(std::move(before), width, height);
        cell.after = decoder(std::move(after), width, height);
    }
    return cell;
}

} // namespace x35
