#include "pictures/picture_batch.h"

#include "base/error.h"
#include "base/file_layer.h"
#include "base/hex_text.h"
#include "base/platform.h"
#include "change/journal_place.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_commands.h"
#include "pictures/picture_file.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <system_error>

namespace x35 {

namespace {

void requireFolder(const std::string& dir) {
    if (!isFolder(dir))
        throw Error("Cannot use the folder " + quoted(dir) + ": it does not exist or is not a folder.");
}

// The key is the index k into the table. Several names under one key, such as a .bmp beside a
// .png, are kept here and refused later by checkedFile.
struct FolderPictures {
    std::map<size_t, std::vector<std::string>> byPicture; // file names (without the folder), sorted
    std::vector<std::string> ignored;                     // "12.png: not named N_wbmp"
};

// One pass over the folder, so that a file the batch does not take is said rather than passed over in
// silence; the extension and the _wbmp are matched in any case of letters, as a single import matches.
FolderPictures folderPictures(const std::string& dir, size_t count) {
    std::vector<std::string> names;
    for (const std::string& name : namesIn(dir)) {
        const std::optional<FileStatus> st = statusOf(joinPath(dir, name));
        if (st && st->kind == FileKind::Regular)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    FolderPictures found;
    for (const std::string& file : names) {
        // Every file the batch does not take is said, with why: notes and scripts beside the exports too,
        // so that a picture saved under another name is not passed over in silence.
        const bool picture = hasExtension(file, ".bmp") || hasExtension(file, ".png");
        if (!picture) {
            found.ignored.push_back(file + ": not a .bmp or .png file");
            continue;
        }
        std::string stem = file.substr(0, file.size() - 4);
        const bool named = hasExtension(stem, "_wbmp");
        if (named)
            stem.resize(stem.size() - 5);
        if (!named || stem.empty() ||
            !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            found.ignored.push_back(file + ": not named N_wbmp");
            continue;
        }
        size_t k = 0;
        if (!parsePictureName(stem, count, k)) {
            found.ignored.push_back(file + ": this flash has no picture " + stem + " (it has 1 to " +
                                    std::to_string(count) + ")");
            continue;
        }
        found.byPicture[k].push_back(file);
    }
    return found;
}

void report(const ProgressFn& progress, size_t done, size_t total) {
    // Calling an empty std::function would throw, so a caller that wants no progress may leave it
    // unset.
    if (progress)
        progress(done, total);
}

// The bytes of one whole picture and where they go; k is kept so that messages and the plan can
// name the picture.
struct PendingWrite {
    size_t k;
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

// Entries may share bytes (tables reach one picture through several addresses); two files that give
// such bytes different values would make the result depend on the order of writing.
void findConflicts(std::vector<PendingWrite> writes, std::vector<std::string>& failures) {
    // In offset order the inner loop can stop at the first write that starts at or after the end
    // of a. The vector is a copy, so the caller's list stays in picture order.
    std::sort(writes.begin(), writes.end(),
              [](const PendingWrite& a, const PendingWrite& b) { return a.offset < b.offset; });
    for (size_t i = 0; i < writes.size(); ++i) {
        const PendingWrite& a = writes[i];
        // The end is computed in 64 bits, because a 32-bit offset plus a size could wrap.
        const uint64_t aEnd = uint64_t{a.offset} + a.bytes.size();
        for (size_t j = i + 1; j < writes.size() && writes[j].offset < aEnd; ++j) {
            const PendingWrite& b = writes[j];
            const uint64_t end = std::min<uint64_t>(aEnd, uint64_t{b.offset} + b.bytes.size());
            // b starts no earlier than a, so the shared range runs from b.offset to the nearer
            // end: 32 bytes at 100 and 32 bytes at 116 share 116 to 131. Equal bytes there are no
            // conflict.
            for (uint64_t at = b.offset; at < end; ++at) {
                if (a.bytes[at - a.offset] != b.bytes[at - b.offset]) {
                    failures.push_back(pictureName(std::min(a.k, b.k)) + " and " +
                                       pictureName(std::max(a.k, b.k)) +
                                       ": their table entries share flash bytes (at " + offsetText(at) +
                                       "), but their files give them different pixels.");
                    // The first differing byte is enough to name the pair; going on would repeat
                    // the message for each further one.
                    break;
                }
            }
        }
    }
}

} // namespace

std::string pictureFileName(size_t k, PictureFormat format) {
    return pictureName(k) + (format == PictureFormat::Png ? ".png" : ".bmp");
}

PictureFormat formatForPath(const std::string& path) {
    // A path with another ending, or with none, gets BMP.
    return hasExtension(path, ".png") ? PictureFormat::Png : PictureFormat::Bmp;
}

// An empty result means that the entry can be drawn. The gallery uses the same test to mark cells
// Missing, so a change here alters both.
std::string unexportableReason(const FullFlash& flash, const PictureEntry& entry) {
    if (entry.PackedSize() == 0)
        return "it has no pixels (" + std::to_string(entry.Width) + " x " + std::to_string(entry.Height) +
               ").";
    if (!entry.fitsInFile(flash.size()))
        return "its table entry points past the end of the file (" + std::to_string(entry.PackedSize()) +
               " bytes at " + offsetText(entry.FileOffset()) + ").";
    return {};
}

void ExportPicture(const FullFlash& flash, const PictureEntry& entry, const std::string& name,
                   const std::string& path, std::optional<PictureFormat> format) {
    const std::string why = unexportableReason(flash, entry);
    if (!why.empty())
        throw Error("Cannot export " + name + " to " + quoted(path) + ": " + why);
    const Picture picture = DrawFlashPicture(flash, entry);
    OutputOptions output = outputsClearOf(flash);
    output.dashIsStdout = true;
    if (format.value_or(formatForPath(path)) == PictureFormat::Png)
        SavePng(picture, path, output);
    else
        SaveBmp(picture, path, output);
}

ExportOutcome ExportAllPictures(const FullFlash& flash, const PictureTable& table, const std::string& dir,
                                PictureFormat format, const ProgressFn& progress) {
    makeFolders(dir); // a script may name a folder it has not made yet
    requireFolder(dir);
    // A name in the folder can lead to the dump (a symbolic link): refused before the first file is
    // written, so that no older file in the folder is replaced by a command that then stops.
    // All the files or none: a failure part-way (a full disk) leaves every older file in the folder.
    PictureFiles files(outputsClearOf(flash));
    for (size_t k = 0; k < table.size(); ++k)
        files.check(dir + "/" + pictureFileName(k, format));
    ExportOutcome summary;
    for (size_t k = 0; k < table.size(); ++k) {
        report(progress, k, table.size());
        const PictureEntry& entry = table.at(k);
        const std::string why = unexportableReason(flash, entry);
        if (!why.empty()) {
            summary.skipped.push_back(pictureName(k) + ": " + why);
            continue;
        }
        const Picture picture = DrawFlashPicture(flash, entry);
        const std::string path = dir + "/" + pictureFileName(k, format);
        if (format == PictureFormat::Png)
            files.addPng(picture, path);
        else
            files.addBmp(picture, path);
        summary.outputs.push_back(path);
    }
    files.commit();
    report(progress, table.size(), table.size());
    return summary;
}

namespace {

// Picture k's file in the folder, loaded, converted, padded and checked against its entry: the bytes it
// would write, or none when it has no file or fails (then the outcome lists why).
std::optional<PendingWrite> checkedFile(const FullFlash& flash, const FolderPictures& found,
                                        const PictureTable& table, size_t k, const BatchImport& batch,
                                        BatchImportOutcome& outcome) {
    const auto files = found.byPicture.find(k);
    if (files == found.byPicture.end())
        return std::nullopt;
    ++outcome.filesFound;
    const std::string name = pictureName(k);
    const auto fail = [&](const std::string& why) {
        outcome.failures.push_back(name + ": " + why);
        return std::nullopt;
    };
    if (files->second.size() > 1) {
        std::string names;
        for (const std::string& f : files->second)
            names += (names.empty() ? "" : " and ") + f;
        return fail("both " + names + " exist; keep only one.");
    }
    const std::string path = batch.dir + "/" + files->second.front();
    const PictureEntry& entry = table.at(k);
    Picture loaded;
    bool clear = false;
    try {
        loaded = LoadPictureFile(path, {}, &clear);
    } catch (const Error& e) {
        return fail(e.what());
    }
    if (clear)
        outcome.fullyTransparent.push_back(path);
    size_t greyToWhite = 0;
    const Picture source = PadSourcePicture(ConvertPicture(loaded, batch.rule, &greyToWhite)).picture;
    outcome.greyToWhite += greyToWhite;
    outcome.filesWithGrey += greyToWhite > 0 ? 1 : 0;
    if (source.width != static_cast<int>(entry.PaddedWidth()) || source.height != entry.Height)
        return fail(quoted(path) + " is " + std::to_string(loaded.width) + " x " +
                    std::to_string(loaded.height) + " (padded " + std::to_string(source.width) + " x " +
                    std::to_string(source.height) + "), the picture " + std::to_string(entry.PaddedWidth()) +
                    " x " + std::to_string(entry.Height) + ". " + kSizeMismatchMessage);
    if (!entry.fitsInFile(flash.size()))
        return fail(outsideFileMessage(flash, entry));
    return PendingWrite{k, entry.FileOffset(), EncodePicture(source)};
}

// Pictures whose bytes are already in the dump stay out of the plan: an unchanged round trip writes
// nothing at all.
void writePictures(WriteSession& session, std::vector<PendingWrite>& writes, CrcRule rule, const ApplyHow& how,
                   BatchImportOutcome& outcome) {
    const FullFlash& flash = session.flash();
    WritePlan plan;
    for (PendingWrite& w : writes) {
        if (flash.read(w.offset, w.bytes.size()) == w.bytes)
            continue;
        ++outcome.picturesChanged;
        outcome.bytesWritten += w.bytes.size();
        plan.add(w.offset, std::move(w.bytes), pictureName(w.k));
    }
    outcome.change = session.apply({std::move(plan), rule}, outcome, how).change;
}

} // namespace

BatchImportOutcome ImportAllPictures(WriteSession& session, const PictureTable& table, const BatchImport& batch,
                                     const ApplyHow& how) {
    const FullFlash& flash = session.flash();
    requireFolder(batch.dir);
    BatchImportOutcome outcome;
    std::vector<PendingWrite> writes;
    const FolderPictures found = folderPictures(batch.dir, table.size());
    outcome.ignored = found.ignored;
    for (size_t k = 0; k < table.size(); ++k) {
        report(batch.progress, k, table.size());
        if (std::optional<PendingWrite> w = checkedFile(flash, found, table, k, batch, outcome))
            writes.push_back(std::move(*w));
    }
    report(batch.progress, table.size(), table.size());
    findConflicts(writes, outcome.failures);
    if (outcome.filesFound == 0)
        outcome.stop(ErrorKind::Unusable,
                     quoted(batch.dir) + " holds no picture files named like 1_wbmp.bmp or 1_wbmp.png");
    if (!outcome.failures.empty())
        outcome.stop(ErrorKind::Refused, std::to_string(outcome.failures.size()) + " of " +
                                             std::to_string(outcome.filesFound) +
                                             " picture files failed the check; nothing was written");
    if (outcome.done())
        writePictures(session, writes, batch.autoCrc ? CrcRule::Auto : CrcRule::Off, how, outcome);
    return outcome;
}

} // namespace x35
