#pragma once

#include "change/outcome.h"
#include "change/write_plan.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/dither.h"
#include "pictures/picture.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x35 {

enum class PictureFormat { Bmp, Png };

// "12_wbmp.bmp" / "12_wbmp.png" for entry 11: the file the batch commands use for a picture.
std::string pictureFileName(size_t k, PictureFormat format);
// PNG when the name ends in .png (any case), BMP otherwise, as "Save" writes.
PictureFormat formatForPath(const std::string& path);

// Called before item done of total and once with done == total at the end.
using ProgressFn = std::function<void(size_t done, size_t total)>;

// Why a picture cannot go to a file: no pixels, or bytes that do not lie inside the file. Empty when it can.
std::string unexportableReason(const FullFlash& flash, const PictureEntry& entry);

// Writes one flash picture (PaddedWidth x Height, as the flash view shows it) to path, in the format its
// name asks for (or the one given), through the file layer: "-" is standard output, and the open flash
// is refused as the target. Throws Error when the picture cannot be exported or the file cannot be
// written.
void ExportPicture(const FullFlash& flash, const PictureEntry& entry, const std::string& name,
                   const std::string& path, std::optional<PictureFormat> format = std::nullopt);

// The files written are the outcome's outputs, in the pictures' order.
struct ExportOutcome : CommandOutcome {
    std::vector<std::string> skipped; // "562_wbmp: ..." for each picture that has no file
};
// Every exportable picture k as dir/pictureFileName(k, format); dir is made when missing. Existing files
// are replaced.
ExportOutcome ExportAllPictures(const FullFlash& flash, const PictureTable& table, const std::string& dir,
                                PictureFormat format, const ProgressFn& progress = {});

struct BatchImportOutcome : CommandOutcome {
    size_t filesFound = 0;             // pictures that had a file in the folder
    std::vector<std::string> failures; // each file that failed the check, with why; nothing written then
    std::vector<std::string> ignored;  // "12.png: not named N_wbmp (...)": each file of the folder not taken
    size_t picturesChanged = 0;        // files whose bytes differed from the flash and were written
    size_t bytesWritten = 0;
    // Pixels neither pure black nor pure white that the rule made white (ConvertPicture), and in how
    // many files, counted over every file loaded.
    size_t greyToWhite = 0, filesWithGrey = 0;
    // The paths of the PNG files every pixel of which was fully transparent, loaded as white.
    std::vector<std::string> fullyTransparent;
    // What the commit wrote, or a dry run would write, as planChange counts it.
    PlanChange change;
};
// What import --all is asked to take in.
struct BatchImport {
    // The folder of the picture files, named <n>_wbmp.bmp or <n>_wbmp.png.
    std::string dir = {};
    // The AutoCRC pass goes with the plan (from firmware version 0x14 on).
    bool autoCrc = true;
    // How each file's pixels become black and white, before the padding.
    ConversionRule rule = {};
    ProgressFn progress = {};
};

// The batch "Open" + "->": every dir/<n>_wbmp.bmp or .png that exists (extension and _wbmp in any case
// of letters; every other file is listed in ignored) is loaded, padded and checked
// against picture n (size, inside the file, no two files disagreeing about bytes that entries share)
// before anything is written. If any fails (Refused), or no file is there (Unusable), nothing is written
// and every failure is listed. Otherwise the pictures whose bytes differ become one write plan, checked
// whole with its AutoCRC pass and applied by the session (in a dry run counted). Each file is converted by rule before it is padded,
// so the padding columns stay black. A write that fails part-way throws Error saying which pictures were
// already written.
BatchImportOutcome ImportAllPictures(WriteSession& session, const PictureTable& table, const BatchImport& batch,
                                     const ApplyHow& how);

} // namespace x35
