#pragma once

// What the tests of the change room and of the rooms above it share: the support of the rooms beneath
// (files, BMP bytes, demo dumps) and the dumps and passes made below the writing session.

#include "change/commit.h"
#include "change/flash_pen.h"
#include "flash/crc_pass.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/demo_dumps.h"
#include "tests/support/files.h"

#include <string>

namespace x35::test {

// A demo flash whose every picture that lies in the file is inverted: a source of pictures and skins that
// differ from the demo's in every byte they write.
std::string makeInvertedDemoFlash(const TempDir& dir, const std::string& name,
                                  PhoneModel model = PhoneModel::C3I);

// A commit's observer that does nothing: for the tests of the commit itself and the ones that set a dump
// up, below the writing session (no journal, no proof).
struct Unobserved final : CommitObserver {
    void beforeFirstWrite(FullFlash&, const WritePlan&) override {}
    void afterSync(FullFlash&, const WritePlan&) override {}
};
// The CRC pass of crc --fix straight on a dump, below the session: what it computed and read, and
// whether it wrote the pair.
CrcResult crcPassBelowTheSession(FullFlash& flash);

} // namespace x35::test
