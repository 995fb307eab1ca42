#pragma once

#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/picture.h"
#include "skins/skin_file.h"

#include <optional>
#include <string>

namespace x35::app {

// What the window's commands share for the whole run. The list mirrors table entry for entry; the views
// show the two pictures cut to their limits, while the commands work on the pictures in full.
struct Session {
    std::optional<FullFlash> flash; // none at start, after a cancelled or failed "Open Flash"
    PictureTable table;
    std::string CurrentSkinPath; // the skin last confirmed in either skin dialog, named or dropped
    SkinHeader skinHeader;       // as the last "Read Skin" left it
    Picture source;              // Image1: the BMP loaded last, padded
    Picture flashPicture;        // Image2: the flash picture drawn last
    // The entry of the open flash that flashPicture was drawn from, so that it can be drawn again from
    // the file when an undo changes it under a view whose list item is no longer selected.
    std::optional<size_t> flashPictureEntry;
};

} // namespace x35::app
