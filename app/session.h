#pragma once

#include "base/file_layer.h"
#include "change/journal_place.h"
#include "change/write_session.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/picture.h"
#include "skins/skin_file.h"

#include <memory>
#include <optional>
#include <string>

namespace x35::app {

// What the window's commands share for the whole run. The list mirrors table entry for entry; the views
// show the two pictures cut to their limits, while the commands work on the pictures in full.
struct Session {
    // The open dump, held for writing for as long as it is open: every read the window shows and every
    // change goes through it. None at start, after a cancelled or failed "Open Flash", and after the dump
    // went away under the window.
    std::unique_ptr<WriteSession> dump;
    // Or, while another program holds the right to write (another window, a writing command), the dump
    // opened only to look, as the command line's readers open it: a copy taken between two changes
    // (FullFlash::keepCopy), so that this window never holds up the writer, read again when the file no
    // longer holds it. Every change is refused while the window only looks.
    std::unique_ptr<FullFlash> looking;
    PictureTable table;          // as read from dump when it was opened or last changed
    std::string CurrentSkinPath; // the skin last confirmed in either skin dialog, named or dropped
    SkinHeader skinHeader;       // as the last "Read Skin" left it
    // The name the skin header was last read from, and the file it led to then (none: no file there).
    // "Insert To Flash" of that name inserts only that file, holding that header; a later "ExToSkin"
    // that named another skin leaves the design's order, the header shown tested against that skin.
    std::string skinReadPath;
    std::optional<FileIdentity> skinIdentity;
    Picture source;              // Image1: the BMP loaded last, padded
    std::string sourcePath;      // the file it was loaded from, which the journal records with an import
    Picture flashPicture;        // Image2: the flash picture drawn last
    // The entry of the open flash that flashPicture was drawn from, so that it can be drawn again from
    // the file when an undo changes it under a view whose list item is no longer selected.
    std::optional<size_t> flashPictureEntry;

    // What every output keeps clear of while no dump is open: the dump the window had last, under its
    // name and as the file it was, and its journal, until another one is opened. A window that lost its
    // flash (truncated or replaced under it) still never saves over it.
    OutputOptions lastDump;
    OutputOptions outputOptions() const {
        return dump ? dump->outputOptions() : looking ? outputsClearOf(*looking) : lastDump;
    }

    // The open dump's bytes to read, or nothing; its changes go through dump->apply.
    const FullFlash* flash() const { return dump ? &dump->flash() : looking.get(); }
};

} // namespace x35::app
