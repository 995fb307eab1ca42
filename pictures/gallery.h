#pragma once

#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/sheet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

inline constexpr int kDefaultGalleryScale = kDefaultSheetScale;
inline constexpr int kMaxGalleryScale = kMaxSheetScale;

// One cell per entry of the table, labelled with its list name: the picture as the flash view shows it
// (PaddedWidth x Height), read from the file when its row is drawn. Pictures without pixels or outside
// the file get an empty frame in the marker colour instead. The cells read from flash when they are
// drawn, so it must stay open while they are in use.
std::vector<SheetCell> GalleryCells(const FullFlash& flash, const PictureTable& table);

// A cell of packed bytes held in memory (a skin's DATA, a dry run's write), drawn at the padded width as
// the flash view draws it; bytes a short DATA lacks are white. A picture without pixels or without
// bytes gets the empty frame.
SheetCell PackedCell(std::string label, uint8_t width, uint8_t height, std::vector<uint8_t> packed);
// The same as a before | after pair of one size, framed so that a change stands out on the sheet.
SheetCell PackedPairCell(std::string label, uint8_t width, uint8_t height, std::vector<uint8_t> before,
                         std::vector<uint8_t> after);

} // namespace x35
