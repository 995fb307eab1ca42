#include "cli/console.h"

#include "base/io_seam.h"
#include "base/platform.h"
#include "base/text_escape.h"

#include <cerrno>

namespace x35::cli {

int exitCodeOf(std::optional<ErrorKind> kind) {
    if (!kind)
        return kSuccess;
    switch (*kind) {
    case ErrorKind::Refused:
        return kCheckFailed;
    case ErrorKind::Usage:
        return kUsage;
    case ErrorKind::Unusable:
    case ErrorKind::Failed:
        break;
    }
    return kFileUnusable;
}

namespace {

// Returns standard output, once the streams are ready to take the command's bytes.
int preparedStandardOutput() {
    prepareStandardStreams();
    return kStandardOutput;
}

} // namespace

// Standard output is the first member, so the descriptors are taken before either stream is made.
Console::Console()
    : m_out(preparedStandardOutput(), "standard output"), m_err(kStandardError, "standard error") {}

void Console::drawBar(std::string_view line) {
    write(Stream::Err, "\r" + std::string(line));
    m_barShown = true;
}

void Console::clearBar() {
    if (!m_barShown)
        return;
    m_barShown = false;
    write(Stream::Err, "\r\033[K");
}

void Console::write(Stream stream, std::string_view bytes) {
    // A stream found to lead to a file the command reads takes nothing more: it would grow that file.
    if (leadsToInput(stream))
        return;
    clearBar();
    try {
        streamOf(stream).write(bytes);
    } catch (const Error& e) {
        if (stream == Stream::Out)
            m_outFailed = true;
        throw Error(std::string("Cannot write ") +
                        (stream == Stream::Out ? "standard output" : "standard error") + ": " + e.what(),
                    ErrorKind::Failed);
    }
}

void Console::line(Stream stream, std::string_view text) {
    write(stream, escapedText(text) + "\n");
}

void Console::json(const nlohmann::ordered_json& document) {
    write(Stream::Out,
          document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

void Console::say(std::string_view text) {
    line(Stream::Err, "x35skin-cli: " + std::string(text));
}

void Console::notice(std::string_view text) {
    if (!m_quiet)
        say("note: " + std::string(text));
}

void Console::changed(Stream stream, std::string_view text) {
    m_changedSaid = true;
    if (!m_quiet)
        line(stream, text);
}

bool Console::errIsTerminal() const {
    return !leadsToInput(Stream::Err) && isTerminal(kStandardError);
}

void Console::keepClearOf(const OutputOptions& inputs) {
    // Standard error first: when both lead there, the refusal must not be said either.
    for (const Stream stream : {Stream::Err, Stream::Out}) {
        try {
            checkDescriptorNotProtected(stream == Stream::Out ? kStandardOutput : kStandardError, inputs);
        } catch (const Error&) {
            (stream == Stream::Out ? m_outLeadsToInput : m_errLeadsToInput) = true;
            throw;
        }
    }
}

int Console::end(const CommandOutcome& outcome) {
    std::optional<ErrorKind> kind = outcome.kind;
    std::vector<std::string> lines;
    for (size_t i = 0; i < outcome.messages.size(); ++i)
        lines.push_back(i == 0 && !outcome.detail.empty() ? outcome.detail : outcome.messages[i]);
    // A file system may report a failed write only when the file is closed (NFS, a quota). Through the
    // seam, so that a test can be such a file system.
    if (fileCalls().close(kStandardOutput) != 0 && errno != EINTR) {
        lines.push_back("Cannot write standard output: " + systemReason(errno));
        m_outFailed = true;
    }
    if (m_outFailed)
        kind = ErrorKind::Failed;
    for (const std::string& text : lines) {
        if (text.empty())
            continue;
        try {
            say(text);
        } catch (const Error&) {
            return exitCodeOf(ErrorKind::Failed);
        }
    }
    return exitCodeOf(kind);
}

} // namespace x35::cli
