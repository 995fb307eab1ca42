/*
 * Prints the program's help, or one command's when its name is given. The callback runs after
 * parsing and reads the name through the string it shares with the option; an unknown name ends as
 * a usage error.
 */
#include "cli/cli_common.h"
#include "cli/command_names.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace x35::cli {


void addHelpCommand(CommandLine& line) {
    CLI::App& app = line.app;
    auto command = std::make_shared<std::string>();
    CLI::App* help = app.add_subcommand("help", "Show the help of the program, or of one command");
    help->add_option("COMMAND", *command, "The command to explain");
    line.runs(help, [&app, command](Console& console) {
        if (command->empty()) {
            // app.help() would describe the command that is running, which is help itself.
            console.write(Stream::Out,
                          app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal));
            return CommandOutcome{};
        }
        const CLI::App* sub = findCommand(app, *command);
        if (sub == nullptr)
            throw Error(unknownCommandMessage(app, *command), ErrorKind::Usage);
        // The program's name goes in front, so that the usage line shows the command as it is
        // typed.
        console.write(Stream::Out, sub->help(app.get_name()));
        return CommandOutcome{};
    });
}

} // namespace x35::cli
