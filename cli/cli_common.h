#pragma once

#include "base/error.h"
#include "change/journal.h"
#include "change/outcome.h"
#include "change/write_session.h"
#include "cli/cli_text.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "flash/full_flash.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

namespace x35::cli {

// What a dump a command reads is in a refusal of standard output onto it, as the open dump's own
// protection words it: "t.bin is the flash being worked on; choose another file".
inline constexpr const char* kDumpRole = "the flash being worked on";

// The outcome with note added to its last message (the stale CRC a refusal leaves, say).
CommandOutcome withNote(CommandOutcome outcome, const std::string& note);
// A refusal's outcome with the way to correct the stale CRC it leaves, when the core notes one:
// "...; the stored CRC is stale; x35skin-cli crc --fix 'demo.bin' corrects it".
CommandOutcome withStaleCrcHint(CommandOutcome outcome, const FullFlash& flash);

// Where the "Changed:" line of a command that writes out goes: standard error when out is standard output
// ("-", /dev/stdout, or any name of the file stdout is), so that the line never mixes into the output.
Stream reportStreamFor(const std::string& out);
// The output's name in that line.
std::string outputName(const std::string& out);

// The CRC half of a writing command's last line, in words that hold for the real run and its dry run:
// "the CRC becomes 0x... 0x...", "the CRC matches already (...)", "the CRC stays as it is (--no-crc)".
std::string crcSummary(const CrcStep& step);

// Opens a dump read-only under a shared lock, for the commands that only read, and refuses versions the
// tool cannot read pictures of (exit code 3) with Versions::Supported. Standard output and error are
// kept clear of the dump and its journal; an interrupted change is only reported on stderr.
// A skin given where the dump belongs is refused (usage) as what it is, with takesIt, the command that
// reads it ("x.skn is a skin; did you mean skin-info SKIN?"). A file that opens but is no dump by its size
// or picture table gets the writing commands' answer less "Nothing was written." (exit 3): thrown, or, for
// a command that still shows what it could read (shownAnyway given), put into shownAnyway, which the
// command ends with.
// Which firmware versions a command takes: any (it reads only what every version has: the version bytes,
// the table, the CRC), or only those whose pictures the tool can read.
enum class Versions { Any, Supported };
// Whether a writing command's changes go into the dump's journal (--no-journal turns it off).
enum class Journaling { On, Off };
inline Journaling journalingOf(bool noJournal) {
    return noJournal ? Journaling::Off : Journaling::On;
}

FullFlash openFlash(Console& console, const std::string& path, Versions versions,
                    std::string_view takesIt = "skin-info SKIN", CommandOutcome* shownAnyway = nullptr);
// openFlash's answer for a file that is no dump: thrown, or put into the outcome a command ends with.
void refuseNoDump(const FullFlash& flash);
void noteNoDump(const FullFlash& flash, CommandOutcome& ending);
// The refusal of openFlash and openForWriting for a skin given where a dump belongs.
void refuseSkinAsDump(const std::string& path, std::string_view takesIt);

// Whether a writing command commits its plan or only checks and counts it (--dry-run).
enum class Run { Real, Dry };

// Opens a dump for writing through the writing session: an interrupted change is settled first from the
// journal (what was done is said on stderr); a dump in neither state of the change ends the command there
// (exit code 3), its journal set aside and nothing written. Standard output and error are kept clear of
// the dump and its journal. Refuses unsupported versions as openFlash does. A dry run opens the same
// session in its dry mode: the same opening under a shared lock, which writes nothing and says what the
// real run's opening will do.
std::unique_ptr<WriteSession> openForWriting(Console& console, const std::string& path, Versions versions,
                                             Journaling journaling, Run run = Run::Real,
                                             std::string_view takesIt = "skin-insert FLASH SKIN");
inline Run runOf(const WriteSession& session) {
    return session.dryRun() ? Run::Dry : Run::Real;
}

// What a reading command says on stderr about an interrupted change to a dump it reads, and what the
// next writing command will do about it; the path form opens the dump read-only for the saying.
void reportInterruptedChange(Console& console, const FullFlash& flash);
void reportInterruptedChange(Console& console, const std::string& dumpPath);

// A writing command's closing line, what ("1 picture (1040 bytes) ...") said after what the recovery on
// opening wrote back, which is as much a change to the dump as the command's own. A real run's line leads
// with "Changed: ", a dry run's with "Would change: "; the rest is the same words, so that a dry run's line
// is the real run's to come. For a dry run, recovery is what the opening for writing will do.
std::string changedLine(const CommandOutcome& recovery, const std::string& what, Run run = Run::Real);

// What a plan changes in the dump, in the words of that line: "2 pictures (1180 bytes) and the CRC",
// "1 picture (1040 bytes)", "the CRC", "nothing".
std::string changeCount(const PlanChange& change);

// Held by a writing command from the opening of its flash on: when the command ends (with an error, or
// with nothing of its own to say) before its Changed: line, and the opening put back an interrupted
// change, the line still says so ("Changed: put back the interrupted change (...); then nothing else.").
// A dry run's says what its real run would ("Would change: put back ...").
class PutBackSaid {
public:
    PutBackSaid(Console& console, const CommandOutcome& recovery, Run run = Run::Real)
        : m_console(console), m_recovery(recovery), m_run(run) {}
    ~PutBackSaid();
    PutBackSaid(const PutBackSaid&) = delete;
    PutBackSaid& operator=(const PutBackSaid&) = delete;

private:
    Console& m_console;
    const CommandOutcome& m_recovery;
    Run m_run;
};

// Calls into the core for a writing command's commit. When the call fails after the commit's bytes went
// into the dump for good (a commit without a journal whose proof failed, a change whose commit mark
// failed), the Changed: line says what stays written before the error goes on to its one line.
void reportLeftWritten(WriteSession& session, Console& console);
template <class Call> auto committing(WriteSession& session, Console& console, Call&& call) {
    try {
        return call();
    } catch (const Error&) {
        reportLeftWritten(session, console);
        throw;
    }
}

// How the session applies a command line's plan: the journal record's name, and the command line's promise
// that a refusal writes nothing, not even the CRC pair.
inline ApplyHow commandLineHow(const std::string& command) {
    return {command, AfterRefusal::WriteNothing};
}
// --no-journal, with the same words on every writing command.
CLI::Option* addNoJournalFlag(CLI::App* command, bool& noJournal);
// What the "Changed:" line adds when the change was not journaled ("; not journaled (--no-journal)"),
// or nothing. Also puts the guard's notices (an old journal set aside) on stderr.
std::string journalNote(Console& console, WriteSession& session);

// A text progress bar on stderr, drawn only when stderr is a terminal and -q is not given: one counter
// per run, "Checking [#####...]  12%" for every command alike.
class ProgressBar {
public:
    ProgressBar(Console& console, std::string label);
    ~ProgressBar();
    void update(size_t done, size_t total);
    void finish();

private:
    Console& m_console;
    std::string m_label;
    bool m_enabled;
    std::string m_shown; // the line on the terminal now
    size_t m_percent = 0;
};

// The folder an output goes into must be there, for every command alike: a missing one is refused
// (ErrorKind::Unusable, in the file layer's words: "Cannot write a/b.png: the folder "a" does not exist;
// --parents makes it"; a skin's in its format's, failurePrefix "Unable to write to "), or made with
// --parents. An export --all's DIR is an output itself: made when missing, its own folder not.
void prepareOutputFolder(const std::string& out, bool parents, const std::string& failurePrefix = "Cannot write ");
CLI::Option* addParentsFlag(CLI::App* command, bool& parents);

// A picture or a sheet asked for on standard output ("-") while that is a terminal is refused (usage):
// its bytes would only garble the screen. what names them ("the picture", "the gallery").
void refuseBinaryToTerminal(const std::string& out, const std::string& what);

// Each area adds its commands to the command table.
void addFlashCommands(CommandLine& line);
void addPictureCommands(CommandLine& line);
void addSkinCommands(CommandLine& line);
void addDiffCommand(CommandLine& line);
void addJournalCommands(CommandLine& line);
// `help [COMMAND]`, which prints what --help prints.
void addHelpCommand(CommandLine& line);

} // namespace x35::cli
