#pragma once

#include "change/outcome.h"
#include "change/write_plan.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "pictures/picture.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace x35 {

// The entry's picture as the flash view shows it (PaddedWidth x Height), its packed bytes read afresh from
// the file and decoded; bytes past the end read as 0.
Picture DrawFlashPicture(const FullFlash& flash, const PictureEntry& entry);

// A picture taken in to be imported: padded to a multiple of 8 in width, with the size it was loaded at
// (what the source view's labels show).
struct SourcePicture {
    Picture picture;
    int loadedWidth = 0, loadedHeight = 0;
};
// The size as loaded, then the width padded to a multiple of 8 with black columns.
SourcePicture PadSourcePicture(const Picture& loaded);

inline constexpr const char* kSizeMismatchMessage =
    "Sorry! Size of Import Image Is not compatible with selected Internal Image";
inline constexpr const char* kNoSelectionMessage = "Select a picture in the list first.";

struct ImportOutcome : CommandOutcome {
    // messages, in order: the size message, the no-selection message, the refusal of an entry outside
    // the file, a failing CRC pass.
    bool wrote = false;
    size_t bytesWritten = 0;
    // What the commit wrote, or a dry run would write: the picture and the CRC pair, as planChange counts.
    PlanChange change;
};

// Where "->" and import put the source picture.
struct PictureImport {
    // The entry picked in the list; nullptr when nothing is selected.
    const PictureEntry* selected = nullptr;
    // The picture as the list shows it ("5_wbmp"), for the journal's history and the messages of the
    // commit; without it the picture goes by its offset.
    std::string name = {};
    // The size of the flash view's bitmap (the window passes its own).
    int flashViewWidth = 0;
    int flashViewHeight = 0;
    // The AutoCRC pass goes with the plan (from firmware version 0x14 on).
    bool autoCrc = true;
};

// "->": the size check against the flash view, then the encoded source over the selected entry as a
// write plan, read from the session's view and applied by the session (checked whole with the AutoCRC
// pass it needs and committed with it, or in a dry run counted). After a mismatch, with nothing selected
// or after a refusal nothing of the picture is written; the AutoCRC pass then still runs when how says
// so (the window's order). A plan that fails its check or its commit
// throws Error (nothing was written before a failed check). The redraw is the caller's.
// Only pure black is black; the command line's other rules (ConvertPicture) are applied before the
// padding. Pixels the entry holds already are no change: nothing is written or journaled, and wrote
// stays false.
ImportOutcome ImportPicture(WriteSession& session, const Picture& source, const PictureImport& target,
                            const ApplyHow& how);

// Whether a padded source has the size of the entry as ImportPicture checks it: its padded width and height.
bool sourceFitsEntry(const Picture& source, const PictureEntry& entry);

// The message for an entry whose bytes do not lie wholly inside the file.
std::string outsideFileMessage(const FullFlash& flash, const PictureEntry& entry);

} // namespace x35
