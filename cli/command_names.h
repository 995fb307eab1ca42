#pragma once

// The commands by name, for the command table and for help: found, or the closest ones offered.

#include <CLI/CLI.hpp>

#include <string>

namespace x35::cli {

// The subcommand of that name, or nullptr.
const CLI::App* findCommand(const CLI::App& app, const std::string& name);
// "unknown command 'lst'; did you mean 'list'?", naming the closest commands when there are any.
std::string unknownCommandMessage(const CLI::App& app, const std::string& name);
// "unknown option '--fromat'; did you mean '--format'?", among the long options of the command.
std::string unknownOptionMessage(const CLI::App& command, const std::string& name);

} // namespace x35::cli
