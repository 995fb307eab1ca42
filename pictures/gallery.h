#pragma once

#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/sheet.h"

#include <vector>

namespace x35 {

inline constexpr int kDefaultGalleryScale = kDefaultSheetScale;
inline constexpr int kMaxGalleryScale = kMaxSheetScale;

// One cell per entry of the table, labelled with its list name: the picture as the flash view shows it
// (PaddedWidth x Height), read from the file when its row is drawn. Pictures without pixels or outside
// the file get an empty frame in the marker colour instead. The cells read from flash when they are
// drawn, so it must stay open while they are in use.
std::vector<SheetCell> GalleryCells(const FullFlash& flash, const PictureTable& table);

} // namespace x35
