#pragma once

// Demo dumps on disk, for the tests of the flash room and of every room above it.

#include "flash/demo_flash.h"
#include "tests/support/files.h"

#include <cstdint>
#include <string>

namespace x35::test {

// Writes a demo flash (with a correct checksum where the version carries one) and returns its path.
std::string makeDemoFlash(const TempDir& dir, const std::string& name = "flash.bin",
                          PhoneModel model = PhoneModel::C3I, uint8_t version = 0x24);

} // namespace x35::test
