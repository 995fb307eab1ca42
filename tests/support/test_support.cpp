#include "tests/support/test_support.h"

#include "flash/picture_table.h"

namespace x35::test {

std::string makeInvertedDemoFlash(const TempDir& dir, const std::string& name, PhoneModel model) {
    const std::string path = makeDemoFlash(dir, name, model);
    FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    for (const PictureEntry& e : table.entries()) {
        if (!e.fitsInFile(flash.size()))
            continue;
        std::vector<uint8_t> bytes = flash.read(e.FileOffset(), e.PackedSize());
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(~b);
        FlashPen::write(flash, e.FileOffset(), bytes);
    }
    return path;
}

CrcResult crcPassBelowTheSession(FullFlash& flash) {
    const CheckedPlan checked = checkPlan(flash, WritePlan{}, CrcRule::Always);
    Unobserved none;
    commitPlan(flash, checked, none);
    return *checked.crc.result;
}

} // namespace x35::test
