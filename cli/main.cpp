#include "base/error.h"
#include "base/file_layer.h"
#include "cli/cli_common.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>

int main(int argc, char** argv) {
    using namespace x35::cli;
    // A file-size limit ends a write with an error (EFBIG) that is reported, not with a silent kill.
    x35::ignoreFileSizeSignal();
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
            sayOnStderr(e.what());
        return e.code();
    } catch (const x35::Error& e) {
        sayOnStderr(e.what());
        return exitCodeOf(e.kind());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "x35skin-cli: not enough memory to go on (std::bad_alloc)\n");
        return kFileUnusable;
    } catch (const std::exception& e) {
        sayOnStderr(e.what());
        return kFileUnusable;
    }
    return kSuccess;
}
