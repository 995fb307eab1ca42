// Any bytes as a full-flash file: open it, read its picture table and every picture's bytes, and compute
// its checksum without writing. Each step either succeeds or throws x35::Error; nothing may crash, hang,
// read out of bounds, write, or change the file's length.

#include "base/error.h"
#include "flash/crc_pass.h"
#include "flash/demo_flash.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "fuzz/flash_input.h"
#include "fuzz/scratch_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace x35;

// A demo image held in a file of its own for the whole run; each input patches it and puts it back.
// Its block table is shorter than the demo's own, which sums all 4 MiB: under the sanitizers that costs
// a run tens of milliseconds. The demo's table is one of the seeds instead.
struct BaseFile {
    explicit BaseFile(PhoneModel model) : image(MakeDemoFlash({model, 0x24})), file(".bin") {
        const std::vector<uint8_t> table = fuzz::quickBlockTable();
        std::copy(table.begin(), table.end(), image.begin() + kCrcTableOffset);
        file.assign(image);
    }
    std::vector<uint8_t> image;
    fuzz::ScratchFile file;
};

// The one way a step may fail: an x35::Error whose message says something.
void expectMessage(const Error& e) {
    if (std::string(e.what()).empty())
        fuzz::brokenPromise("an error without a message");
}

void readPictures(const FullFlash& flash) {
    const PictureTable table = ReadPictureTable(flash);
    const uint64_t length = flash.size();
    for (const PictureEntry& entry : table.entries()) {
        const std::vector<uint8_t> bytes = ReadPackedBytes(flash, entry);
        if (bytes.size() != entry.PackedSize())
            fuzz::brokenPromise("ReadPackedBytes returned " + std::to_string(bytes.size()) + " bytes for a " +
                                std::to_string(entry.PackedSize()) + "-byte picture");
        // What lies past the end of the file reads as zero bytes, never as left-over data.
        if (!entry.fitsInFile(length)) {
            const uint64_t inside = length > entry.FileOffset() ? length - entry.FileOffset() : 0;
            if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(inside), bytes.end(),
                            [](uint8_t b) { return b != 0; }))
                fuzz::brokenPromise("a byte past the end of the file read as non-zero");
        }
    }
}

void checkCrc(const FullFlash& flash) {
    const FlashCrc before = ReadStoredCrc(flash);
    const CrcResult outcome = CheckCrc(flash);
    if (outcome.wrote || ReadStoredCrc(flash) != before)
        fuzz::brokenPromise("CheckCrc changed the stored CRC");
    if (!outcome.gated && outcome.matches != (outcome.computed == outcome.stored))
        fuzz::brokenPromise("CheckCrc's verdict disagrees with the pairs it reports");
}

void exercise(const std::string& path) {
    try {
        const FullFlash flash(path);
        try {
            readPictures(flash);
        } catch (const Error& e) {
            expectMessage(e);
        }
        try {
            checkCrc(flash);
        } catch (const Error& e) {
            expectMessage(e);
        }
    } catch (const Error& e) {
        expectMessage(e);
    }
}

void runShortFile(const std::vector<uint8_t>& bytes) {
    static fuzz::ScratchFile file(".bin");
    file.assign(bytes);
    exercise(file.path());
    if (file.size() != bytes.size())
        fuzz::brokenPromise("reading the flash changed the file's length");
}

void runPatched(BaseFile& base, const fuzz::FlashEdit& edit) {
    for (const fuzz::FlashPatch& p : edit.patches)
        base.file.writeAt(p.offset, p.bytes.data(), p.bytes.size());
    if (edit.length != base.image.size())
        base.file.truncate(edit.length);

    exercise(base.file.path());
    if (base.file.size() != edit.length)
        fuzz::brokenPromise("reading the flash changed the file's length");

    if (edit.length != base.image.size()) {
        base.file.truncate(base.image.size());
        base.file.writeAt(edit.length, base.image.data() + edit.length, base.image.size() - edit.length);
    }
    for (const fuzz::FlashPatch& p : edit.patches)
        base.file.writeAt(p.offset, base.image.data() + p.offset, p.bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BaseFile c3i(PhoneModel::C3I);
    static BaseFile s35(PhoneModel::S35);
    const fuzz::FlashEdit edit = fuzz::parseFlashInput(data, size, kDemoFlashSize);
    if (edit.shortFile)
        runShortFile(edit.shortBytes);
    else
        runPatched(edit.model == PhoneModel::C3I ? c3i : s35, edit);
    return 0;
}
