#include "cli/cli_common.h"
#include "cli/cli_text.h"
#include "change/journal.h"

#include <memory>

namespace x35::cli {

namespace {

// Whose bytes undo or redo wrote: " of 508 pictures and the CRC", " of 5_wbmp", " of the CRC".
std::string ofWhat(const JournalChange& c) {
    if (c.pictures.empty())
        return c.crc ? " of the CRC" : "";
    return " of " + historyPictures(c.pictures) + (c.crc ? " and the CRC" : "");
}

// "3 pictures and the CRC", "1 picture", "the CRC": what restore writes back.
std::string originalText(const WrittenBack& r) {
    std::string what = r.pictures == 1 ? "1 picture" : std::to_string(r.pictures) + " pictures";
    if (r.pictures == 0)
        return r.crc ? "the CRC" : "no picture";
    return r.crc ? what + " and the CRC" : what;
}

CommandOutcome runHistory(Console& console, const std::string& path) {
    // A journal that cannot be trusted is this command's error, said once; an interrupted change in one
    // that can is told beside the list.
    FullFlash flash(path, FlashAccess::ReadOnly);
    console.keepClearOf(outputsClearOf(flash));
    const Journal journal(flash);
    const std::vector<JournalChange> changes = journal.history();
    reportInterruptedChange(console, flash);
    if (changes.empty()) {
        console.line(Stream::Out, "No changes are recorded for {}.", path);
        return {};
    }
    console.line(Stream::Out, "{:>4}  {:<16}  {:<14}  {:<24}  {:>8}  {}", "#", "time", "command", "pictures",
                 "bytes", "state");
    for (const JournalChange& c : changes) {
        const HistoryRow row = historyRow(c);
        console.line(Stream::Out, "{:>4}  {:<16}  {:<14}  {:<24}  {:>8}  {}", row.number, row.time, row.command,
                     row.pictures, row.bytes, row.state);
    }
    // Past the bound the oldest changes are gone from the list, but not what the dump held before them.
    if (const std::optional<WrittenBack> original = journal.keptOriginal()) {
        console.line(Stream::Out, "The original of {} is kept: 'x35skin-cli restore {}' writes it back.",
                     originalText(*original), path);
    }
    return {};
}

struct RestoreOptions {
    std::string flash;
    bool dryRun = false;
};

CommandOutcome runRestore(Console& console, const RestoreOptions& o) {
    if (o.dryRun) {
        // As every dry run, under a shared lock with no session: it writes nothing.
        FullFlash flash = openFlash(console, o.flash, false);
        checkJournalForDryRun(flash);
        const CommandOutcome would = Journal(flash).restorePlan(false).outcome();
        if (would.refused()) {
            console.changed(Stream::Out, "Changed: nothing.");
            return would;
        }
        if (!would.writtenBack.any())
            console.line(Stream::Out, "{} is as it was before its journal's first change already.", o.flash);
        else
            console.line(Stream::Out,
                         "Would write back {} ({} bytes) as they were before the journal's first change.",
                         originalText(would.writtenBack), would.writtenBack.bytes);
        console.changed(Stream::Out, "Changed: nothing (dry run).");
        return would;
    }
    const std::unique_ptr<WriteSession> session = openForWriting(console, o.flash, false, false);
    const CommandOutcome& recovery = session->recovery();
    const PutBackSaid putBackSaid(console, recovery);
    const bool putBack = recovery.recovered == RecoveryKind::PutBack;
    const CommandOutcome out = committing(*session, console, [&] { return session->restore(); });
    if (out.refused()) {
        console.changed(Stream::Out, changedLine(recovery, putBack ? "nothing else." : "nothing."));
        return out;
    }
    if (!out.writtenBack.any()) {
        console.changed(
            Stream::Out,
            changedLine(recovery, fmt::format("nothing; {} is as it was before its journal's first "
                                              "change already.",
                                              o.flash)));
        return out;
    }
    console.changed(
        Stream::Out,
        changedLine(recovery, fmt::format("wrote back {} ({} bytes) into {}, as they were before its "
                                          "journal's first change{}.",
                                          originalText(out.writtenBack), out.writtenBack.bytes, o.flash,
                                          journalNote(console, *session))));
    return out;
}

struct StepOptions {
    std::string flash;
    size_t steps = 1;
};

CommandOutcome runStep(Console& console, const StepOptions& o, bool back) {
    const std::unique_ptr<WriteSession> session = openForWriting(console, o.flash, false, false);
    const CommandOutcome& recovery = session->recovery();
    const PutBackSaid putBackSaid(console, recovery);
    const CommandOutcome out = back ? session->undo(o.steps) : session->redo(o.steps);
    const bool putBack = recovery.recovered == RecoveryKind::PutBack;
    if (out.refused()) {
        console.changed(Stream::Out, changedLine(recovery, putBack ? "nothing else." : "nothing."));
        return out;
    }
    // The put-back goes with the first line: it came before the first step. A run that failed part-way
    // still says what it did before, which stays done.
    for (size_t i = 0; i < out.stepped.size(); ++i) {
        const JournalChange& c = out.stepped[i];
        console.changed(
            Stream::Out,
            changedLine(i == 0 ? recovery : CommandOutcome{},
                        fmt::format("{} change {} ({}): {} bytes{} written {}.", back ? "undid" : "redid",
                                    c.number, changeLabel(c), c.bytes, ofWhat(c), back ? "back" : "again")));
    }
    if (out.failed()) {
        if (out.unsettled)
            console.changed(Stream::Out, changedLine(out.stepped.empty() ? recovery : CommandOutcome{},
                                                     std::string("part of the ") + (back ? "undo" : "redo") +
                                                         " that failed may be written; see below."));
        else if (out.stepped.empty())
            console.changed(Stream::Out, changedLine(recovery, putBack ? "nothing else." : "nothing."));
    }
    return out;
}

} // namespace

void addJournalCommands(CommandLine& line) {
    CLI::App& app = line.app;
    auto history = std::make_shared<std::string>();
    auto o = std::make_shared<StepOptions>();

    CLI::App* historyCommand =
        app.add_subcommand("history", "List the changes recorded in a dump's journal, newest first");
    line.reads(historyCommand->add_option("FLASH", *history, "Full-flash dump (.bin)")->required(),
               kDumpRole);
    line.runs(historyCommand, [history](Console& console) { return runHistory(console, *history); });

    CLI::App* undo = app.add_subcommand("undo", "Write back the old bytes of the newest change to a dump");
    line.reads(undo->add_option("FLASH", o->flash, "Full-flash dump (.bin), changed in place")->required(),
               kDumpRole);
    undo->add_option("--steps", o->steps, "Undo this many of the newest changes (default 1)")
        ->check(CLI::Range(size_t{1}, kJournalMaxChanges));
    line.addQuietFlag(undo);
    line.runs(undo, [o](Console& console) { return runStep(console, *o, true); });

    CLI::App* redo = app.add_subcommand("redo", "Write again the bytes of the change undone last");
    line.reads(redo->add_option("FLASH", o->flash, "Full-flash dump (.bin), changed in place")->required(),
               kDumpRole);
    redo->add_option("--steps", o->steps, "Redo this many of the undone changes (default 1)")
        ->check(CLI::Range(size_t{1}, kJournalMaxChanges));
    line.addQuietFlag(redo);
    line.runs(redo, [o](Console& console) { return runStep(console, *o, false); });

    auto r = std::make_shared<RestoreOptions>();
    CLI::App* restore = app.add_subcommand(
        "restore", "Write a dump back as it was before the first change its journal recorded, as one change");
    line.reads(restore->add_option("FLASH", r->flash, "Full-flash dump (.bin), changed in place")->required(),
               kDumpRole);
    restore->add_flag("--dry-run", r->dryRun, "Report what would be written back; change nothing");
    line.addQuietFlag(restore);
    line.runs(restore, [r](Console& console) { return runRestore(console, *r); });
}

} // namespace x35::cli
