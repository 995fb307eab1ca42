#pragma once

#include "flash/demo_flash.h"

#include <string>
#include <vector>

struct rusage;

namespace x35::bench {

// A demo flash written once per process into a scratch folder that is removed at exit.
const std::string& demoFlashPath(PhoneModel model);
// A scratch folder for files a benchmark writes, removed at exit.
const std::string& scratchDir();

// Runs x35skin-cli with the arguments as its own process and waits for it; true when it exits 0.
// usage, when given, receives the child's resource use (its peak memory among it).
bool runCliProcess(std::vector<std::string> args, struct rusage* usage = nullptr);

} // namespace x35::bench
