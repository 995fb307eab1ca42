#include "pictures/picture_commands.h"

#include "base/hex_text.h"
#include "pictures/packed_codec.h"

namespace x35 {

Picture DrawFlashPicture(const FullFlash& flash, const PictureEntry& entry) {
    return DecodePicture(ReadPackedBytes(flash, entry), entry.Width, entry.Height);
}

SourcePicture PadSourcePicture(const Picture& loaded) {
    SourcePicture source;
    const int w = loaded.empty() ? 0 : loaded.width;
    const int h = loaded.empty() ? 0 : loaded.height;
    source.loadedWidth = w;
    source.loadedHeight = h;
    const int p = paddedWidthOf(w);
    if (p == w) {
        source.picture = loaded.empty() ? Picture{} : loaded;
        return source;
    }
    source.picture = Picture::filled(p, h, kBlack);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.picture.setPixel(x, y, loaded.pixel(x, y));
    return source;
}

std::string outsideFileMessage(const FullFlash& flash, const PictureEntry& entry) {
    return "Nothing was written: this picture's " + std::to_string(entry.PackedSize()) + " bytes at " +
           offsetText(entry.FileOffset()) + " do not lie inside " + quoted(flash.path()) + " (" +
           std::to_string(flash.size()) + " bytes); its table entry points past the end of the file.";
}

bool sourceFitsEntry(const Picture& source, const PictureEntry& entry) {
    const int width = source.empty() ? 0 : source.width, height = source.empty() ? 0 : source.height;
    return width == static_cast<int>(entry.PaddedWidth()) && height == entry.Height;
}

namespace {

// Stops the outcome for each reason the source cannot go in, in the order the window says them.
void refuseImport(const FullFlash& flash, const Picture& source, const PictureImport& target,
                  ImportOutcome& outcome) {
    const int sourceWidth = source.empty() ? 0 : source.width;
    const int sourceHeight = source.empty() ? 0 : source.height;
    const PictureEntry* selected = target.selected;
    bool sizesMatch = sourceWidth == target.flashViewWidth && sourceHeight == target.flashViewHeight;
    // The flash view is the window's; should it ever not show the selected entry, the bytes would not
    // fit that entry, so the entry's own size is checked as well.
    if (sizesMatch && selected)
        sizesMatch = sourceFitsEntry(source, *selected);
    // The checks do not return early, so a wrong size and a missing selection are both reported.
    if (!sizesMatch)
        outcome.stop(ErrorKind::Refused, kSizeMismatchMessage);
    if (!selected)
        outcome.stop(ErrorKind::Refused, kNoSelectionMessage);
    // The file range is checked only for a selected entry of matching size; the order of the
    // conditions also keeps a null selection from being dereferenced.
    if (sizesMatch && selected && !selected->fitsInFile(flash.size()))
        outcome.stop(ErrorKind::Unusable, outsideFileMessage(flash, *selected));
}

} // namespace

ImportOutcome ImportPicture(WriteSession& session, const Picture& source, const PictureImport& target,
                            const ApplyHow& how) {
    ImportOutcome outcome;
    ChangePlan plan{{}, target.autoCrc ? CrcRule::Auto : CrcRule::Off};
    refuseImport(session.flash(), source, target, outcome);
    if (outcome.done()) {
        const PictureEntry& entry = *target.selected;
        plan.plan.add(entry.FileOffset(), EncodePicture(source),
                      target.name.empty() ? "the picture at " + offsetText(entry.FileOffset()) : target.name);
    }
    const bool refused = !outcome.done();
    const Applied applied = session.apply(std::move(plan), outcome, how);
    if (refused)
        return outcome;
    outcome.change = applied.change;
    if (session.dryRun())
        return outcome;
    // The picture is the plan's first range; the CRC pair, when it is stale, may be the only one written.
    outcome.wrote = outcome.change.written.front();
    outcome.bytesWritten = outcome.wrote ? applied.checked.plan.ranges.front().bytes.size() : 0;
    return outcome;
}

} // namespace x35
