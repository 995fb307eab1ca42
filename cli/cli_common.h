#pragma once

#include "base/error.h"
#include "cli/cli_text.h"
#include "change/write_session.h"
#include "flash/full_flash.h"
#include "flash/journal.h"
#include "flash/outcome.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace x35::cli {

// Exit codes shared by every command.
enum ExitCode : int {
    kSuccess = 0,
    kCheckFailed = 1,
    kUsage = 2,
    kFileUnusable = 3,
};

// Ends a command with an exit code and a one-line message on stderr (no message when empty).
class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// What each command's run function returns: the process's exit code.
using CommandResult = int;

// The one mapping from how a command ended to the exit code: done 0, refused 1, unusable and failed 3;
// an error of usage (an output that is the dump itself) is 2.
int exitCodeOf(std::optional<ErrorKind> kind);

// Ends a command that did not do its work: every message of the outcome but the last on stderr, then
// the last (or its longer form, and a note when given) as the Failure's line.
[[noreturn]] void endWith(const CommandOutcome& outcome, const std::string& note = {});

// Where the "Changed:" line of a command that writes out goes: stderr when out is standard output
// ("-", /dev/stdout, or any name of the file stdout is), so that the line never mixes into the output.
std::FILE* reportStreamFor(const std::string& out);
// The output's name in that line.
std::string outputName(const std::string& out);

// The CRC half of a writing command's last line.
std::string crcSummary(const CrcStep& step);

// Opens a dump read-only under a shared lock, for the commands that only read, and refuses versions the
// tool cannot read pictures of (exit code 3) when requireSupported is set. An interrupted change is only
// reported on stderr.
FullFlash openFlash(const std::string& path, bool requireSupported);

// Opens a dump for writing through the writing session: an interrupted change is settled first from the
// journal (what was done is said on stderr); a dump in neither state of the change ends the command there
// (exit code 3), its journal set aside and nothing written. Refuses unsupported versions as openFlash does.
std::unique_ptr<WriteSession> openForWriting(const std::string& path, bool requireSupported, bool noJournal);

// What a reading command says on stderr about an interrupted change to a dump it reads, and what the
// next writing command will do about it; the path form opens the dump read-only for the saying.
void reportInterruptedChange(FullFlash& flash);
void reportInterruptedChange(const std::string& dumpPath);

// A writing command's "Changed: ..." line, what ("wrote 5_wbmp ...") said after what the recovery on opening
// wrote back, which is as much a change to the dump as the command's own.
std::string changedLine(const RecoveryOutcome& recovery, const std::string& what);

// Held by a writing command from the opening of its flash on: when the command ends (with an error, or
// with nothing of its own to say) before its Changed: line, and the opening put back an interrupted
// change, the line still says so ("Changed: put back the interrupted change (...); then nothing else.").
class PutBackSaid {
public:
    PutBackSaid(const Reporter& report, const RecoveryOutcome& recovery)
        : m_report(report), m_recovery(recovery) {}
    ~PutBackSaid();
    PutBackSaid(const PutBackSaid&) = delete;
    PutBackSaid& operator=(const PutBackSaid&) = delete;

private:
    const Reporter& m_report;
    const RecoveryOutcome& m_recovery;
};

// Calls into the core for a writing command's commit. When the call fails after the commit's bytes went
// into the dump for good (a commit without a journal whose proof failed, a change whose commit mark
// failed), the Changed: line says what stays written before the error goes on to its one line.
void reportLeftWritten(WriteSession& session, const Reporter& report);
template <class Call>
auto committing(WriteSession& session, const Reporter& report, Call&& call) {
    try {
        return call();
    } catch (const Error&) {
        reportLeftWritten(session, report);
        throw;
    }
}

// The settings of a writing command's commits, through the session (its journal unless --no-journal, and
// the proof). The command line's promise comes with them: a refusal writes nothing, not even the CRC pair.
CommitSettings commandLineSettings(WriteSession& session, const std::string& command);
// --no-journal, with the same words on every writing command.
void addNoJournalFlag(CLI::App* command, bool& noJournal);
// What the "Changed:" line adds when the change was not journaled ("; not journaled (--no-journal)"),
// or nothing. Also puts the guard's notices (an old journal set aside) on stderr.
std::string journalNote(WriteSession& session);

// A text progress bar on stderr, drawn only when stderr is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    void update(size_t done, size_t total);
    void finish();

private:
    std::string m_label;
    bool m_enabled;
    bool m_drawn = false;
};

// Each area registers its subcommands; their callbacks throw Failure or x35::Error.
void addFlashCommands(CLI::App& app);
void addPictureCommands(CLI::App& app);
void addSkinCommands(CLI::App& app);
void addDiffCommand(CLI::App& app);
// `help [COMMAND]`, which prints what --help prints.
void addHelpCommand(CLI::App& app);

// The subcommand of that name, or nullptr.
const CLI::App* findCommand(const CLI::App& app, const std::string& name);
// "unknown command 'lst'; did you mean 'list'?", naming the closest commands when there are any.
std::string unknownCommandMessage(const CLI::App& app, const std::string& name);

// -q, --quiet: no notices and no "Changed:" line (see Reporter in cli/cli_text.h); errors always show.
void addQuietFlag(CLI::App& command, bool& quiet);

// A phone model as people write it: c3i, c35i or cm35 for the C35i, s35 for the S35, in any case.
// Throws Failure (usage) for anything else.
PhoneModel parseModelName(const std::string& text);
void addJournalCommands(CLI::App& app);

} // namespace x35::cli
