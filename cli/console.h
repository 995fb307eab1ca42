#pragma once

#include "base/error.h"
#include "base/file_layer.h"
#include "change/outcome.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace x35::cli {

// Exit codes shared by every command.
enum ExitCode : int {
    kSuccess = 0,
    kCheckFailed = 1,
    kUsage = 2,
    kFileUnusable = 3,
};

// The one mapping from how a command ended to the exit code: done 0, refused 1, an error of usage (an
// output that is the dump itself, arguments that make no sense) 2, unusable and failed 3.
int exitCodeOf(std::optional<ErrorKind> kind);

enum class Stream { Out, Err };

// Everything the command line says goes through here: its report on standard output, its notices,
// Changed: lines and errors on standard error. Every write is checked, unbuffered, so that a full disk or
// a closed terminal is an error of the command (exit 3) instead of a report silently lost; a reader that
// went away (`| head -1`) ends the program quietly through SIGPIPE, which keeps its default. Lines are
// escaped (cli/cli_text.h): text from files cannot break a line or steer the terminal.
class Console {
public:
    // Over STDOUT_FILENO and STDERR_FILENO. A standard descriptor the shell left closed is taken by one on
    // which every write fails, so that no file the command opens (the dump) can come to stand in for it.
    Console();

    // The progress bar's line on standard error (a terminal): drawn over itself, and wiped before any
    // other byte is said, on either stream, so that no line of the report lands inside it.
    void drawBar(std::string_view line);
    void clearBar();

    // -q: no notices, no asides, no progress bar and no Changed: line; errors always show.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool quiet() const { return m_quiet; }
    // The words the user gave after the program's name, as main got them: what the journal records with
    // every change of the command (cli_common.h, openForWriting).
    void setArguments(std::vector<std::string> arguments) { m_arguments = std::move(arguments); }
    const std::vector<std::string>& arguments() const { return m_arguments; }

    // Bytes as they are: a help text, a JSON document, a progress bar's redraw.
    void write(Stream stream, std::string_view bytes);
    // One line, escaped, its newline added.
    void line(Stream stream, std::string_view text);
    template <class... Args>
    requires(sizeof...(Args) > 0) void line(Stream stream, fmt::format_string<Args...> format,
                                            Args&&... args) {
        line(stream, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
    }
    // A line of the report that -q leaves out: what a script did not ask for (the CRC lines of a change,
    // the pictures export --all skips). What was asked for (a listing, a JSON document) uses line.
    void aside(Stream stream, std::string_view text) {
        if (!m_quiet)
            line(stream, text);
    }
    template <class... Args>
    requires(sizeof...(Args) > 0) void aside(Stream stream, fmt::format_string<Args...> format,
                                             Args&&... args) {
        aside(stream, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
    }
    // A JSON document on standard output, on one line, always valid UTF-8: a text that is not (a path in
    // another encoding) has each bad byte replaced by U+FFFD.
    void json(const nlohmann::ordered_json& document);
    // One line of the program's own on standard error, "x35skin-cli: " first.
    void say(std::string_view text);
    // A notice ("x35skin-cli: note: ..."), which leaves the exit code alone.
    void notice(std::string_view text);
    // The command's "Changed: ..." line.
    void changed(Stream stream, std::string_view text);
    // Whether the command has given its Changed: line (printed, or silenced by -q).
    bool changedSaid() const { return m_changedSaid; }
    // Whether standard error is a terminal, where a progress bar is drawn.
    bool errIsTerminal() const;

    // Refuses (ErrorKind::Usage, the file layer's words) when standard output or standard error leads to
    // one of the protected files: a shell's `>> dump.bin` or `2>> skin.skn` would otherwise grow the file
    // with the report. Called for every command once it knows what it reads, before it writes anything.
    // Once a stream is found to lead to such a file, nothing more is written there, the refusal included.
    void keepClearOf(const OutputOptions& inputs);

    // Says how the command ended and gives its exit code: the outcome's messages on standard error (the
    // first in its longer form when it has one), after standard output is closed and checked. Output that
    // could not be written ends the command as failed, whatever it had done.
    int end(const CommandOutcome& outcome);

private:
    OutputStream& streamOf(Stream stream) { return stream == Stream::Out ? m_out : m_err; }
    bool leadsToInput(Stream stream) const {
        return stream == Stream::Out ? m_outLeadsToInput : m_errLeadsToInput;
    }

    OutputStream m_out;
    OutputStream m_err;
    bool m_quiet = false;
    bool m_barShown = false;
    bool m_changedSaid = false;
    bool m_outLeadsToInput = false;
    bool m_errLeadsToInput = false;
    bool m_outFailed = false;
    std::vector<std::string> m_arguments;
};

} // namespace x35::cli
