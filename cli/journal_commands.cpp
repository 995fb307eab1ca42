#include "base/text_escape.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "change/journal.h"

#include <cstdio>
#include <memory>

namespace x35::cli {

namespace {

std::string stateText(RecordState state) {
    switch (state) {
    case RecordState::Undone:
        return "undone";
    case RecordState::RolledBack:
        return "interrupted, put back";
    case RecordState::Committed:
        return "";
    default:
        return "interrupted";
    }
}

// A few names are worth reading; a whole skin's are not. The names come from the journal's bytes.
std::string picturesText(const std::vector<std::string>& pictures) {
    if (pictures.empty())
        return "-";
    if (pictures.size() > 3)
        return std::to_string(pictures.size()) + " pictures";
    std::string text;
    for (const std::string& p : pictures)
        text += (text.empty() ? "" : ",") + escapedText(p);
    return text;
}

// Whose bytes undo or redo wrote: " of 508 pictures and the CRC", " of 5_wbmp", " of the CRC".
std::string ofWhat(const JournalChange& c) {
    if (c.pictures.empty())
        return c.crc ? " of the CRC" : "";
    return " of " + picturesText(c.pictures) + (c.crc ? " and the CRC" : "");
}

void runHistory(const std::string& path) {
    // A journal that cannot be trusted is this command's error, said once; an interrupted change in one
    // that can is told beside the list.
    FullFlash flash(path, FlashAccess::ReadOnly);
    const Journal journal(flash);
    const std::vector<JournalChange> changes = journal.history();
    reportInterruptedChange(flash);
    if (changes.empty()) {
        std::printf("No changes are recorded for %s.\n", path.c_str());
        return;
    }
    std::printf("%4s  %-16s  %-14s  %-24s  %8s  %s\n", "#", "time", "command", "pictures", "bytes", "state");
    for (const JournalChange& c : changes) {
        const std::string time = changeTime(c), command = escapedText(c.command);
        std::printf("%4llu  %-16s  %-14s  %-24s  %8llu  %s\n", static_cast<unsigned long long>(c.number),
                    time.c_str(), command.c_str(), picturesText(c.pictures).c_str(),
                    static_cast<unsigned long long>(c.bytes), stateText(c.state).c_str());
    }
}

void runStep(const std::string& path, size_t steps, bool back, const Reporter& report) {
    const std::unique_ptr<WriteSession> session = openForWriting(path, false, false);
    const RecoveryOutcome& recovery = session->recovery();
    const PutBackSaid putBackSaid(report, recovery);
    const StepOutcome out = back ? session->undo(steps) : session->redo(steps);
    if (out.refused) {
        const bool putBack = recovery.kind == RecoveryOutcome::Kind::PutBack;
        report.changed(stdout, changedLine(recovery, putBack ? "nothing else." : "nothing."));
        throw Failure(kCheckFailed, out.reason);
    }
    // The put-back goes with the first line: it came before the first step. A run that failed part-way
    // still says what it did before, which stays done.
    for (size_t i = 0; i < out.changes.size(); ++i) {
        const JournalChange& c = out.changes[i];
        report.changed(
            stdout, changedLine(i == 0 ? recovery : RecoveryOutcome{},
                                formatted("%s change %llu (%s): %llu bytes%s written %s.",
                                          back ? "undid" : "redid", static_cast<unsigned long long>(c.number),
                                          changeLabel(c).c_str(), static_cast<unsigned long long>(c.bytes),
                                          ofWhat(c).c_str(), back ? "back" : "again")));
    }
    if (out.failed) {
        const bool putBack = recovery.kind == RecoveryOutcome::Kind::PutBack;
        if (out.unsettled)
            report.changed(stdout, changedLine(out.changes.empty() ? recovery : RecoveryOutcome{},
                                               std::string("part of the ") + (back ? "undo" : "redo") +
                                                   " that failed may be written; see below."));
        else if (out.changes.empty())
            report.changed(stdout, changedLine(recovery, putBack ? "nothing else." : "nothing."));
        throw Failure(kFileUnusable, out.reason);
    }
}

} // namespace

void addJournalCommands(CLI::App& app) {
    struct Options {
        std::string path;
        size_t steps = 1;
        bool quiet = false;
    };
    auto o = std::make_shared<Options>();

    CLI::App* history =
        app.add_subcommand("history", "List the changes recorded in a dump's journal, newest first");
    history->add_option("FLASH", o->path, "Full-flash dump (.bin)")->required();
    history->callback([o] { runHistory(o->path); });

    CLI::App* undo = app.add_subcommand("undo", "Write back the old bytes of the newest change to a dump");
    undo->add_option("FLASH", o->path, "Full-flash dump (.bin), changed in place")->required();
    undo->add_option("--steps", o->steps, "Undo this many of the newest changes (default 1)")
        ->check(CLI::Range(size_t{1}, kJournalMaxChanges));
    addQuietFlag(*undo, o->quiet);
    undo->callback([o] { runStep(o->path, o->steps, true, Reporter(o->quiet)); });

    CLI::App* redo = app.add_subcommand("redo", "Write again the bytes of the change undone last");
    redo->add_option("FLASH", o->path, "Full-flash dump (.bin), changed in place")->required();
    redo->add_option("--steps", o->steps, "Redo this many of the undone changes (default 1)")
        ->check(CLI::Range(size_t{1}, kJournalMaxChanges));
    addQuietFlag(*redo, o->quiet);
    redo->callback([o] { runStep(o->path, o->steps, false, Reporter(o->quiet)); });
}

} // namespace x35::cli
