#pragma once

#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/picture.h"

namespace x35 {

inline constexpr int kDefaultGalleryScale = 2;
inline constexpr int kMaxGalleryScale = 8;

// One contact sheet of every picture of the table, each drawn scale times on a white cell inside a grey
// sheet (so that white pictures show their extent) with its list name under it. Pictures without pixels
// or outside the file get their name and an empty red frame. Throws Error for a scale outside
// 1..kMaxGalleryScale.
Picture MakeGallery(const FullFlash& flash, const PictureTable& table, int scale);

} // namespace x35
