#pragma once

#include "base/file_layer.h"
#include "pictures/sheet.h"
#include "skins/picture_set.h"
#include "skins/skin_commands.h"

#include <string>
#include <vector>

namespace x35::cli {

// The sheets of gallery, diff --sheet and skin-insert --dry-run --sheet: one way to name, write and
// report them.

// A sheet is a PNG: its name ends in .png, or it is - (standard output). Throws Error (usage).
void requireSheetName(const std::string& out, const std::string& what);

// Writes the pages of cells to out (- holds one page; more is a usage error that says how many) through
// the file layer with output's protections, and returns the "wrote ..." part of the Changed: line:
// "wrote sheet.png (564 pictures at 2x in 10 columns, 1 page of at most 1210 x 2900)". No cells write
// nothing: "no sheet (no picture to draw)".
std::string writeSheetOutput(const std::vector<SheetCell>& cells, const SheetOptions& options,
                             const std::string& out, OutputOptions output);

// One cell per picture of a dump or a skin, as the dump's gallery draws it.
std::vector<SheetCell> pictureSetCells(const PictureSet& set);
// One cell per difference: before (A) | after (B) when both have the picture at one size, otherwise
// the side that has it, labelled with what differs.
std::vector<SheetCell> differenceCells(const PictureSet& a, const PictureSet& b,
                                       const std::vector<PictureDifference>& differences);
// What a dry run of skin-insert would change: each write that differs from the dump, as the picture
// is now | as it would be.
std::vector<SheetCell> insertionCells(const FullFlash& flash, const PictureTable& table,
                                      const InsertOutcome& dryRun);

} // namespace x35::cli
