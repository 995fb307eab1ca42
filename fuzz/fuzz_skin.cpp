// Any bytes as a skin file: parse it, read its header and every picture section, and run the insertion's
// checking phase (a dry run), by offset and by number, against a demo flash of each model. Every outcome is
// either a checked insertion or one x35::Error; the checking phase never approves a write outside a picture
// of the flash.

#include "base/error.h"
#include "flash/demo_flash.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "fuzz/scratch_file.h"
#include "skins/ini_file.h"
#include "skins/skin_commands.h"
#include "skins/skin_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace x35;

void expectMessage(const Error& e) {
    if (std::string(e.what()).empty())
        fuzz::brokenPromise("an error without a message");
}

const std::string& writeDemo(fuzz::ScratchFile& file, PhoneModel model) {
    file.assign(MakeDemoFlash({model, 0x24}));
    return file.path();
}

// A demo dump held open (and so locked) for the whole run; dry runs never write to it.
struct OpenDemo {
    explicit OpenDemo(PhoneModel model)
        : file(".bin"), session(writeDemo(file, model), {.journal = false, .dryRun = true}),
          table(ReadPictureTable(flash)) {}
    fuzz::ScratchFile file;
    WriteSession session;
    const FullFlash& flash = session.flash();
    PictureTable table;
};

void readSections(const IniDocument& skin, size_t count) {
    for (size_t n = 1; n <= count; ++n) {
        const SkinSectionText text = ReadSkinSectionText(skin, n);
        if (!text.present)
            continue; // most inputs hold few sections; the insertion's check covers the missing ones
        try {
            hexToNumber(text.offset);
        } catch (const Error& e) {
            expectMessage(e);
        }
        size_t failedByte = 0;
        try {
            const std::vector<uint8_t> bytes = DataTextToBytes(text.data, &failedByte);
            if (bytes.size() != (text.data.size() + 1) / 2)
                fuzz::brokenPromise("DATA of " + std::to_string(text.data.size()) + " characters gave " +
                                    std::to_string(bytes.size()) + " bytes");
        } catch (const Error& e) {
            expectMessage(e);
            if (failedByte >= (text.data.size() + 1) / 2)
                fuzz::brokenPromise("a DATA error names a byte the text does not hold");
        }
    }
}

void checkInsertion(OpenDemo& demo, const std::string& path, SkinPlacement placement) {
    try {
        const SkinHeader header = ReadSkinHeader(path);
        const InsertOutcome out =
            InsertSkin(demo.session, demo.table,
                       {.header = header, .skinPath = path, .placement = placement}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass});
        // A dry run's CRC step is the one the real run would take; the pair it would write is counted, not
        // written.
        const bool crcPlanned = out.crc.result && out.crc.result->wrote;
        if (out.picturesWritten != 0 || out.bytesWritten != 0 || (out.done() && crcPlanned != out.change.crc))
            fuzz::brokenPromise("a dry run wrote, or counted another CRC than its pass would write");
        const uint64_t dumpSize = demo.flash.size();
        for (const SkinWrite& w : out.writes) {
            const auto fits = [&](const PictureEntry& e) {
                return e.FileOffset() == w.offset && e.PackedSize() >= w.bytes.size();
            };
            // By number, a section may only land on its own entry.
            const bool placed =
                placement == SkinPlacement::ByNumber
                    ? w.section >= 1 && w.section <= demo.table.size() && fits(demo.table.at(w.section - 1))
                    : std::any_of(demo.table.entries().begin(), demo.table.entries().end(), fits);
            if (w.bytes.empty() || uint64_t{w.offset} + w.bytes.size() > dumpSize || !placed)
                fuzz::brokenPromise("section " + std::to_string(w.section) +
                                    " was approved for a write outside "
                                    "every picture");
        }
    } catch (const Error& e) {
        expectMessage(e);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OpenDemo c3i(PhoneModel::C3I);
    static OpenDemo s35(PhoneModel::S35);
    static fuzz::ScratchFile skinFile(".skn");

    try {
        const IniDocument skin =
            IniDocument::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        ReadSkinHeader(skin);
        countPictureSections(skin);
        skin.sectionNames();
        readSections(skin, s35.table.size());
    } catch (const Error& e) {
        expectMessage(e);
    }

    skinFile.assign(data, size);
    for (const SkinPlacement placement : {SkinPlacement::ByOffset, SkinPlacement::ByNumber}) {
        checkInsertion(c3i, skinFile.path(), placement);
        checkInsertion(s35, skinFile.path(), placement);
    }
    return 0;
}
