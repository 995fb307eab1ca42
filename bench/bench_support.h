#pragma once

#include "flash/demo_flash.h"

#include <string>

namespace x35::bench {

// A demo flash written once per process into a scratch folder that is removed at exit.
const std::string& demoFlashPath(PhoneModel model);
// A scratch folder for files a benchmark writes, removed at exit.
const std::string& scratchDir();

} // namespace x35::bench
