#include "cli/cli_common.h"

#include "base/file_layer.h"
#include "base/hex_text.h"
#include "base/platform.h"
#include "change/journal_place.h"
#include "cli/cli_text.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "skins/skin_file.h"

#include <cerrno>

namespace x35::cli {

CommandOutcome withNote(CommandOutcome outcome, const std::string& note) {
    if (note.empty())
        return outcome;
    if (outcome.messages.empty())
        outcome.messages.push_back(note);
    else if (outcome.messages.size() == 1 && !outcome.detail.empty())
        outcome.detail += "; " + note;
    else
        outcome.messages.back() += (outcome.messages.back().empty() ? "" : "; ") + note;
    return outcome;
}

CommandOutcome withStaleCrcHint(CommandOutcome outcome, const FullFlash& flash) {
    noteStaleCrc(outcome, flash);
    if (!outcome.crcStale)
        return outcome;
    return withNote(std::move(outcome), "the stored CRC is stale; x35skin-cli crc --fix " +
                                            shellQuoted(flash.path()) + " corrects it");
}

void reportInterruptedChange(Console& console, const FullFlash& flash) {
    // Two journals for one dump stop even a reading command: nobody can say which one to believe.
    const JournalPlace place = locateJournal(flash);
    if (!place.unknown.empty())
        console.say(place.unknown);
    // A journal this command cannot read does not stop a command that only reads the dump.
    std::string notice;
    try {
        notice = Journal(flash, place.path).interruptedNotice();
    } catch (const Error& e) {
        notice = e.what();
    }
    if (!notice.empty())
        console.say(notice);
}

void reportInterruptedChange(Console& console, const std::string& dumpPath) {
    FullFlash flash(dumpPath, FlashAccess::ReadOnly);
    reportInterruptedChange(console, flash);
}

namespace {

void requireSupportedVersion(const FullFlash& flash) {
    if (!isSupportedVersion(flash.FirmwareVersion()))
        throw Error(flash.path() + ": " + unsupportedVersionText(flash.FirmwareVersion()));
}

// "5 'my photo.png' --fit": the words given after the command's name (the history shows it beside them),
// the dump's left out (the journal is its own), each quoted as a shell would take it again.
std::string journaledArguments(const std::vector<std::string>& given, const std::string& dump) {
    std::string text;
    bool commandLeftOut = false, dumpLeftOut = false;
    for (const std::string& word : given) {
        if (!commandLeftOut && !word.starts_with('-')) {
            commandLeftOut = true;
            continue;
        }
        if (!dumpLeftOut && word == dump) {
            dumpLeftOut = true;
            continue;
        }
        text += (text.empty() ? "" : " ") + shellQuoted(word);
    }
    return text;
}

} // namespace

void refuseSkinAsDump(const std::string& path, std::string_view takesIt) {
    // Only a file that says it is a skin, by its name or its header: a dump's first byte may be '[' too.
    if (isSkinFile(path))
        throw Error(path + " is a skin; did you mean " + std::string(takesIt) + "?", ErrorKind::Usage);
}

namespace {

// The dump read-only under a shared lock, with standard output and error kept clear of it and its journal.
FullFlash openReadOnly(Console& console, const std::string& path, std::string_view takesIt) {
    refuseSkinAsDump(path, takesIt);
    FullFlash flash(path, FlashAccess::ReadOnly);
    console.keepClearOf(outputsClearOf(flash));
    return flash;
}

} // namespace

FullFlash openFlash(Console& console, const std::string& path, Versions versions, std::string_view takesIt,
                    CommandOutcome* shownAnyway) {
    FullFlash flash = openReadOnly(console, path, takesIt);
    reportInterruptedChange(console, flash);
    if (versions == Versions::Supported)
        requireSupportedVersion(flash);
    if (shownAnyway == nullptr)
        refuseNoDump(flash);
    else
        noteNoDump(flash, *shownAnyway);
    return flash;
}

namespace {

// A file that is no dump gets the one answer the writing commands give it, less what they add. A dump cut
// short of its table is one too, whatever the command reads (crc would otherwise meet the cut first in its
// block table).
std::string noDumpAnswer(const FullFlash& flash) {
    const std::string why = implausibleDumpReason(flash);
    return why.empty() ? why : noDumpText(flash.path(), why) + ".";
}

} // namespace

void refuseNoDump(const FullFlash& flash) {
    if (const std::string answer = noDumpAnswer(flash); !answer.empty())
        throw Error(answer, ErrorKind::Unusable);
}

void noteNoDump(const FullFlash& flash, CommandOutcome& ending) {
    if (const std::string answer = noDumpAnswer(flash); !answer.empty())
        ending.stop(ErrorKind::Unusable, answer);
}

std::unique_ptr<WriteSession> openForWriting(Console& console, const std::string& path, Versions versions,
                                             Journaling journaling, Run run, std::string_view takesIt) {
    refuseSkinAsDump(path, takesIt);
    auto session = std::make_unique<WriteSession>(
        path, SessionOptions{.journal = journaling == Journaling::On, .dryRun = run == Run::Dry});
    session->setArguments(journaledArguments(console.arguments(), path));
    console.keepClearOf(session->outputOptions());
    for (const std::string& said : session->recovery().messages)
        console.say(said);
    // A journal set aside, another program's change recorded: said before the command's own lines.
    for (const std::string& notice : session->takeNotices())
        if (!console.quiet())
            console.say(notice);
    for (const std::string& notice : session->takeOutsideChanges())
        if (!console.quiet())
            console.say(notice);
    if (versions == Versions::Supported)
        requireSupportedVersion(session->flash());
    if (run == Run::Dry && session->recovery().recoveryWrote())
        console.notice(session->recovery().recovered == RecoveryKind::PutBack
                           ? "an interrupted change is pending: counted as the dump will be after it is put back"
                           : "an interrupted change is pending: counted as the dump will be after it is finished");
    return session;
}

std::string changedLine(const CommandOutcome& recovery, const std::string& what, Run run) {
    const std::string lead = run == Run::Dry ? "Would change: " : "Changed: ";
    if (!recovery.recoveryWrote())
        return lead + what;
    return lead + (recovery.recovered == RecoveryKind::PutBack ? "put back" : "finished") +
           " the interrupted change (" + std::to_string(recovery.bytesPutBack) +
           " bytes, see above); then " + what;
}

std::string changeCount(const PlanChange& change) {
    return changeCountText(change);
}

PutBackSaid::~PutBackSaid() {
    if (!m_recovery.recoveryWrote() || m_console.changedSaid())
        return;
    try {
        m_console.changed(Stream::Out, changedLine(m_recovery, "nothing else.", m_run));
    } catch (...) { // the error on its way out says the rest, or the console that failed ends the command
    }
}

void reportLeftWritten(WriteSession& session, Console& console) {
    if (!session.leftWritten().empty())
        console.changed(Stream::Out,
                        changedLine(session.recovery(),
                                    "wrote " + session.leftWritten() + journalNote(console, session) + "."));
}

CLI::Option* addNoJournalFlag(CLI::App* command, bool& noJournal) {
    return command->add_flag("--no-journal", noJournal,
                             "Do not record the change in the dump's journal (DUMP.x35journal): faster for "
                             "batch work on copies, but it cannot be undone or put back after a crash");
}

std::string journalNote(Console& console, WriteSession& session) {
    // Where the journal went, or that an old one was set aside: told, unless -q asked for silence.
    for (const std::string& notice : session.takeNotices())
        if (!console.quiet())
            console.say(notice);
    for (const std::string& notice : session.takeOutsideChanges())
        if (!console.quiet())
            console.say(notice);
    return session.journaled() ? "" : "; not journaled (--no-journal)";
}

Stream reportStreamFor(const std::string& out) {
    if (out == "-")
        return Stream::Err;
    const auto target = identityOfPath(out);
    return target && *target == identityOfDescriptor(kStandardOutput) ? Stream::Err : Stream::Out;
}

std::string outputName(const std::string& out) {
    return out == "-" ? "standard output" : out;
}

std::string crcSummary(const CrcStep& step) {
    switch (step.state) {
    case CrcStep::State::NotReached:
        return "the CRC stays as it is";
    case CrcStep::State::Skipped:
        if (step.skip == CrcStep::Skip::AutoCrcOff)
            return "the CRC stays as it is (--no-crc)";
        if (step.skip == CrcStep::Skip::NoCrc)
            return "no CRC to update (" + step.why + ")";
        return "no CRC pass (" + step.why + ")";
    case CrcStep::State::Failed:
        return "the CRC cannot be brought up to date";
    case CrcStep::State::Ran:
        break;
    }
    return step.result->wrote ? "the CRC becomes " + crcPairText(step.result->computed)
                              : "the CRC matches already (" + crcPairText(step.result->computed) + ")";
}

void prepareOutputFolder(const std::string& out, bool parents, const std::string& failurePrefix) {
    if (out.empty() || out == "-")
        return;
    // Through the platform module, which takes either separator and names in UTF-8 on every system.
    const std::string folder = folderOf(out);
    if (folder == "." || isFolder(folder))
        return;
    if (!parents)
        throw Error(failurePrefix + out + ": the folder " + quoted(folder) + " does not exist; --parents makes it",
                    ErrorKind::Unusable);
    if (const int err = makeFolders(folder))
        throw Error("Cannot make the folder " + quoted(folder) + ": " +
                        (err == ENOTDIR ? std::string("a file of that name is in the way") : systemReason(err)) +
                        ".",
                    ErrorKind::Failed);
}

CLI::Option* addParentsFlag(CLI::App* command, bool& parents) {
    return command->add_flag("--parents", parents, "Make the folders the output goes into when they are missing");
}

void refuseBinaryToTerminal(const std::string& out, const std::string& what) {
    if (out == "-" && isTerminal(kStandardOutput))
        throw Error(what +
                        " is binary and standard output is a terminal; redirect it to a file (> out.png) or "
                        "pipe it to a program (| display)",
                    ErrorKind::Usage);
}

ProgressBar::ProgressBar(Console& console, std::string label)
    : m_console(console), m_label(std::move(label)), m_enabled(console.errIsTerminal() && !console.quiet()) {}

ProgressBar::~ProgressBar() {
    try {
        finish();
    } catch (const Error&) { // a terminal that takes no more bytes fails the command's next line as well
    }
}

void ProgressBar::update(size_t done, size_t total) {
    if (!m_enabled || total == 0)
        return;
    // One look for every command, whatever it counts (pictures, files, the skin's share): the share done
    // in per cent, drawn again only when the line changes, so a long run redraws at most a hundred times.
    constexpr size_t kWidth = 40;
    // A core step that starts counting again (a second pass) does not take the bar back: one counter.
    const size_t percent = std::max(m_percent, std::min(done, total) * 100 / total);
    m_percent = percent;
    const size_t filled = percent * kWidth / 100;
    std::string line = fmt::format("{} [{}{}] {:>3}%", m_label, std::string(filled, '#'),
                                   std::string(kWidth - filled, '.'), percent);
    if (line == m_shown)
        return;
    m_console.drawBar(line);
    m_shown = std::move(line);
}

void ProgressBar::finish() {
    m_shown.clear();
    m_console.clearBar();
}

} // namespace x35::cli
