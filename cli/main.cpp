#include "cli/cli_common.h"
#include "flash/error.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace x35::cli;
    CLI::App app{"x35skin-cli: the pictures of a Siemens C35i / S35 full-flash dump, from the command line.\n"
                 "Every change is written into the dump at once; keep a copy of it."};
    app.set_version_flag("--version", "x35skin-cli 1.0");
    app.require_subcommand(1);
    app.fallthrough(false);
    addFlashCommands(app);
    addPictureCommands(app);
    addSkinCommands(app);
    addDiffCommand(app);
    addHelpCommand(app);
    addJournalCommands(app);
    try {
        // The command stands first; a word there that names none gets the closest names, not CLI11's
        // generic complaint.
        if (argc > 1 && argv[1][0] != '-' && findCommand(app, argv[1]) == nullptr)
            throw Failure(kUsage, unknownCommandMessage(app, argv[1]));
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "x35skin-cli: %s (see --help)\n", e.what());
        return kUsage;
    } catch (const Failure& e) {
        if (*e.what())
            std::fprintf(stderr, "x35skin-cli: %s\n", e.what());
        return e.code();
    } catch (const x35::Error& e) {
        std::fprintf(stderr, "x35skin-cli: %s\n", e.what());
        return kFileUnusable;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "x35skin-cli: %s\n", e.what());
        return kFileUnusable;
    }
    return kSuccess;
}
