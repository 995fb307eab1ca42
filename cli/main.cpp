#include "base/platform.h"
#include "cli/cli_common.h"
#include "cli/command_line.h"
#include "cli/console.h"

int main(int argc, char** argv) {
    using namespace x35::cli;
    // A file-size limit ends a write with an error (EFBIG) that is reported, not with a silent kill.
    x35::ignoreFileSizeSignal();
    Console console;
    CommandLine line;
    addFlashCommands(line);
    addPictureCommands(line);
    addSkinCommands(line);
    addDiffCommand(line);
    addHelpCommand(line);
    addJournalCommands(line);
    return console.end(runCommandLine(line, console, argc, argv));
}
