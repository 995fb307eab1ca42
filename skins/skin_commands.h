#pragma once

#include "base/error.h"
#include "change/outcome.h"
#include "change/write_plan.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "skins/skin_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x35 {

// Receives the positions of the window's progress bar (0 to 100, more shows a full bar): ceil(k / 5)
// before item k of a long loop, and 0 when the loop is over.
using SkinProgress = std::function<void(int position)>;

// Writes a fresh skin of the open flash to path: the header and sections 1..N, N = table.size(). The
// file is replaced whole through the file layer; on failure Error("Unable to write to " + path + ...)
// and an older file stays. The open flash itself is refused as the target, under any name.
void ExportSkin(const FullFlash& flash, const PictureTable& table, const std::string& path,
                const SkinProgress& progress);

inline constexpr const char* kSkinRefusedMessage = "Sorry! Skin Not For This FullFlash!";

// Sections 1 to 513 are in every skin in users' hands, of either model; they are what a skin must hold.
// An S35's sections 514 to 564 go in when a skin has them.
inline constexpr size_t kRequiredSkinSections = 513;

// How the sections of a skin find their pictures in the dump.
enum class SkinPlacement {
    ByOffset, // where the section's OFFSET says, onto a picture of this table that starts there
    ByNumber, // section n onto entry n when its WIDTH and HEIGHT are the entry's; OFFSET is not read
};

// Thrown when a section's OFFSET meets no picture of this table that can take its bytes: the mark of a
// skin taken from another firmware revision, which a front end can answer with placement by number.
class SkinPlacementError : public Error {
public:
    using Error::Error;
};

// One section that the insertion writes (or, in a dry run, would write).
struct SkinWrite {
    size_t section = 0; // picture number, from 1
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
    size_t bytesDiffering = 0; // dry run only: of these bytes, those that differ from the dump
};

// A section that goes in but does not cover its picture as the dump has it: DATA shorter than the
// picture (the rest of the picture keeps the dump's bytes), or a WIDTH or HEIGHT other than the dump's
// entry (the bytes are laid out for another size). Neither stops the insertion.
struct SkinSectionNotice {
    size_t section = 0;                     // picture number, from 1
    size_t dataBytes = 0, pictureBytes = 0; // dataBytes < pictureBytes: DATA is short
    bool sizeDiffers = false;
    std::string
        sizeUnreadable; // "skin "x.skn", section 5_wbmp, key WIDTH: 'ZZ' is not a valid integer value"
    uint32_t skinWidth = 0, skinHeight = 0, entryWidth = 0, entryHeight = 0; // a WIDTH of FFFFFFFF is that
};

// A section that the insertion leaves out, and why.
struct SkinSkip {
    enum class Why {
        NotInSkin,      // an S35 section above 513, or by number any section, that the skin lacks
        OtherSize,      // by number: the section's WIDTH and HEIGHT are not those of the entry
        SizeUnreadable, // by number: the section's WIDTH or HEIGHT does not convert (why says which)
    };
    size_t section = 0;
    Why why = Why::NotInSkin;
    uint32_t skinWidth = 0, skinHeight = 0;  // OtherSize: as the section gives them
    uint8_t flashWidth = 0, flashHeight = 0; // OtherSize: those of this flash's entry
    std::string reason;                      // SizeUnreadable: file, section, key and the fault of the value
};

struct InsertOutcome : CommandOutcome {
    size_t picturesWritten = 0, bytesWritten = 0;

    // What the checks found; filled for dry runs and real runs alike.
    bool dryRun = false;
    size_t sectionsChecked = 0;
    size_t sectionsEmpty = 0;      // DATA empty: nothing to write
    size_t sectionsPastEnd = 0;    // at or past the end of the dump: nothing to write
    std::vector<SkinWrite> writes; // in section order
    std::vector<SkinSkip> skipped; // in section order
    size_t bytesDiffering = 0;     // dry run only: of the bytes to write, those that differ from the dump
    std::vector<SkinSectionNotice> notices; // in section order, for dry runs and real runs alike
    // What the commit wrote, or a dry run would write: the sections and the CRC pair, as planChange counts.
    PlanChange change;
};

// What "Insert To Flash" and skin-insert ask of an insertion.
struct SkinInsertion {
    // As "Read Skin" showed it; its hard ID and the file's must both be the flash's.
    SkinHeader header = {};
    // The file the sections are read from.
    std::string skinPath = {};
    // The AutoCRC pass goes with the plan (from firmware version 0x14 on).
    bool autoCrc = true;
    SkinPlacement placement = SkinPlacement::ByOffset;
    // Gets ceil(n / 5) before section n and 0 at the end.
    SkinProgress progress = {};
};

// Two phases, so that a bad skin leaves the dump as it was:
// 1. Check everything and write nothing: the header's soft version converts; the header's hard ID and
//    the HARDID of the file at skinPath both equal the flash's HardId (else refused: the message, then
//    the AutoCRC pass when how says so). Then sections 1..N of the open flash (N =
//    table.size()) are read, each by its placement:
//    - ByOffset: sections 1..513 must exist, sections above (an S35's) are skipped when missing; a section
//      present has an OFFSET and DATA pairs that convert, and bytes that are either none, wholly at or
//      past the end of the dump (skipped), or inside the file on a table entry with that FileOffset and a
//      PackedSize at least as large (else SkinPlacementError);
//    - ByNumber: a section present has DATA pairs that convert; a missing one, one whose WIDTH or HEIGHT
//      does not convert, or one whose WIDTH and HEIGHT are not entry n - 1's, is skipped; the others hold no
//      more bytes than the entry's PackedSize and go to its FileOffset (none, or an entry wholly past the end
//      of the dump: skipped). OFFSET is not read.
//    A conversion error, missing required section or mismatching section throws Error naming section and
//    key; nothing is written and no CRC pass runs. Then the sections' bytes become one write plan, checked
//    whole with the AutoCRC pass it needs (checkPlan): a dry run stops here, so a clean dry run means the
//    real run will not refuse.
// 2. The session applies the plan: committed, its CRC pair with it, or in its dry run counted.
InsertOutcome InsertSkin(WriteSession& session, const PictureTable& table, const SkinInsertion& insertion,
                         const ApplyHow& how);

} // namespace x35
