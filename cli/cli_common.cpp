#include "cli/cli_common.h"

#include "base/file_layer.h"

#include "cli/cli_text.h"
#include "flash/crc_pass.h"

#include <cctype>
#include <cstdio>
#include <unistd.h>

namespace x35::cli {

void reportInterruptedChange(FullFlash& flash) {
    // Two journals for one dump stop even a reading command: nobody can say which one to believe.
    const JournalPlace place = locateJournal(flash);
    // A journal this command cannot read does not stop a command that only reads the dump.
    std::string notice;
    try {
        notice = Journal(flash, place.path).interruptedNotice();
    } catch (const Error& e) {
        notice = e.what();
    }
    if (!notice.empty())
        sayOnStderr(notice);
}

void reportInterruptedChange(const std::string& dumpPath) {
    FullFlash flash(dumpPath, FlashAccess::ReadOnly);
    reportInterruptedChange(flash);
}

namespace {

void requireSupportedVersion(const FullFlash& flash) {
    if (!isSupportedVersion(flash.FirmwareVersion()))
        throw Error(flash.path() + ": " + unsupportedVersionText(flash.FirmwareVersion()));
}

} // namespace

FullFlash openFlash(const std::string& path, bool requireSupported) {
    FullFlash flash(path, FlashAccess::ReadOnly);
    reportInterruptedChange(flash);
    if (requireSupported)
        requireSupportedVersion(flash);
    return flash;
}

std::unique_ptr<WriteSession> openForWriting(const std::string& path, bool requireSupported, bool noJournal) {
    auto session = std::make_unique<WriteSession>(path, SessionOptions{.journal = !noJournal});
    if (const std::string& said = session->recovery().message; !said.empty())
        sayOnStderr(said);
    if (requireSupported)
        requireSupportedVersion(session->flash());
    return session;
}

std::string changedLine(const RecoveryOutcome& recovery, const std::string& what) {
    if (recovery.kind != RecoveryOutcome::Kind::PutBack)
        return "Changed: " + what;
    return "Changed: put back the interrupted change (" + std::to_string(recovery.bytesPutBack) +
           " bytes, see above); then " + what;
}

PutBackSaid::~PutBackSaid() {
    if (m_recovery.kind != RecoveryOutcome::Kind::PutBack || m_report.changedSaid())
        return;
    try {
        m_report.changed(stdout, changedLine(m_recovery, "nothing else."));
    } catch (...) { // the error on its way out says the rest
    }
}

void reportLeftWritten(WriteSession& session, const Reporter& report) {
    if (!session.leftWritten().empty())
        report.changed(stdout, changedLine(session.recovery(),
                                           "wrote " + session.leftWritten() + journalNote(session) + "."));
}

CommitSettings commandLineSettings(WriteSession& session, const std::string& command) {
    return session.commitSettings(command, false);
}

void addNoJournalFlag(CLI::App* command, bool& noJournal) {
    command->add_flag("--no-journal", noJournal,
                      "Do not record the change in the dump's journal (DUMP.x35journal): faster for batch "
                      "work on copies, but it cannot be undone or put back after a crash");
}

std::string journalNote(WriteSession& session) {
    for (const std::string& notice : session.takeNotices())
        sayOnStderr(notice);
    return session.journaled() ? "" : "; not journaled (--no-journal)";
}

PhoneModel parseModelName(const std::string& text) {
    std::string name;
    for (const char c : text)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "c3i" || name == "c35i" || name == "cm35")
        return PhoneModel::C3I;
    if (name == "s35")
        return PhoneModel::S35;
    throw Failure(kUsage,
                  "--model: '" + text + "' is no model this tool knows; give c3i (also c35i, cm35) or s35");
}

void addQuietFlag(CLI::App& command, bool& quiet) {
    command.add_flag("-q,--quiet", quiet, "Print no notices and no 'Changed:' line; errors still show");
}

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

void endWith(const CommandOutcome& outcome, const std::string& note) {
    std::string last;
    for (size_t i = 0; i < outcome.messages.size(); ++i) {
        const bool first = i == 0;
        const std::string& text = first && !outcome.detail.empty() ? outcome.detail : outcome.messages[i];
        if (i + 1 < outcome.messages.size())
            sayOnStderr(text);
        else
            last = text;
    }
    if (!note.empty())
        last += (last.empty() ? "" : "; ") + note;
    throw Failure(exitCodeOf(outcome.kind), last);
}

std::FILE* reportStreamFor(const std::string& out) {
    if (out == "-")
        return stderr;
    const auto target = identityOfPath(out);
    return target && *target == identityOfDescriptor(STDOUT_FILENO) ? stderr : stdout;
}

std::string outputName(const std::string& out) {
    return out == "-" ? "standard output" : out;
}

std::string crcSummary(const CrcStep& step) {
    switch (step.state) {
    case CrcStep::State::NotReached:
        return "the CRC was left as it was";
    case CrcStep::State::Skipped:
        if (step.skip == CrcStep::Skip::AutoCrcOff)
            return "the CRC was left as it was (--no-crc)";
        if (step.skip == CrcStep::Skip::NoCrc)
            return "no CRC to update (" + step.why + ")";
        return "no CRC pass (" + step.why + ")";
    case CrcStep::State::Failed:
        return "the CRC could not be brought up to date";
    case CrcStep::State::Ran:
        break;
    }
    return step.result->wrote ? "the CRC was updated to " + crcPairText(step.result->computed)
                              : "the CRC already matched (" + crcPairText(step.result->computed) + ")";
}

ProgressBar::ProgressBar(std::string label)
    : m_label(std::move(label)), m_enabled(::isatty(STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(size_t done, size_t total) {
    if (!m_enabled || total == 0)
        return;
    constexpr size_t kWidth = 40;
    const size_t filled = done * kWidth / total;
    std::fprintf(stderr, "\r%s [%s%s] %zu/%zu", m_label.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done, total);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::finish() {
    if (m_drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_drawn = false;
    }
}

} // namespace x35::cli
