#include "cli/cli_common.h"

namespace x35::cli {

void addSkinCommands(CLI::App&) {}

} // namespace x35::cli
