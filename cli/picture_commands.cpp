#include "cli/cli_common.h"

namespace x35::cli {

void addPictureCommands(CLI::App&) {}

} // namespace x35::cli
