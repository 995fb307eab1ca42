#include "base/file_layer.h"
#include "base/hex_text.h"
#include "base/platform.h"
#include "base/text_escape.h"
#include "change/journal.h"
#include "cli/cli_common.h"
#include "cli/cli_text.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace x35::cli {

namespace {

// Whose bytes undo or redo wrote, after their count: " (5_wbmp)", " (1_wbmp,2_wbmp)"; nothing for the CRC
// alone, or for more pictures than the history names.
std::string ofWhat(const JournalChange& c) {
    return c.pictures.empty() || c.pictures.size() > 3 ? "" : " (" + historyPictures(c.pictures) + ")";
}

// How many columns of a terminal a cell takes: one per character of its text, which historyRow has
// escaped into valid UTF-8.
size_t shownWidth(std::string_view text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// Rows of cells laid out in columns as wide as their widest cell, two blanks apart: no cell reaches into
// the next column, however long. A column whose flag is set is aligned right (numbers); the last is not
// padded, so no line ends in blanks.
std::vector<std::string> alignedLines(const std::vector<std::vector<std::string>>& rows,
                                      const std::vector<bool>& alignRight) {
    std::vector<size_t> widths(alignRight.size(), 0);
    for (const std::vector<std::string>& row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], shownWidth(row[c]));
    std::vector<std::string> lines;
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - shownWidth(row[c]), ' ');
            const bool last = c + 1 == row.size();
            line += (c == 0 ? "" : "  ") + (alignRight[c] ? pad + row[c] : row[c] + (last ? "" : pad));
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// A reading command's journal: one that cannot be trusted is its error, said once; an interrupted change
// in one that can is told beside what it shows.
std::vector<JournalChange> historyOf(Console& console, const FullFlash& flash,
                                     std::optional<WrittenBack>* original) {
    console.keepClearOf(outputsClearOf(flash));
    const Journal journal(flash);
    std::vector<JournalChange> changes = journal.history();
    if (original)
        *original = journal.keptOriginal();
    reportInterruptedChange(console, flash);
    return changes;
}

// One change as history --json gives it: numbers as numbers, the texts as the journal holds them (the
// JSON escapes what a terminal would need escaped), the pictures by name.
nlohmann::ordered_json changeJson(const JournalChange& c) {
    const HistoryRow row = historyRow(c);
    return {{"number", c.number},
            {"time", c.time},
            {"time_text", row.time},
            {"command", c.command},
            {"arguments", c.arguments},
            {"pictures", c.pictures},
            {"crc", c.crc},
            {"bytes", c.bytes},
            {"state", row.state.empty() ? "committed" : row.state}};
}

CommandOutcome runHistory(Console& console, const std::string& path, bool json) {
    if (path.empty())
        throw Error("history needs FLASH (see 'x35skin-cli history --help')", ErrorKind::Usage);
    FullFlash flash(path, FlashAccess::ReadOnly);
    std::optional<WrittenBack> original;
    const std::vector<JournalChange> changes = historyOf(console, flash, &original);
    // What the journal holds is shown; a file that is no dump still ends it as every command ends.
    CommandOutcome outcome;
    noteNoDump(flash, outcome);
    if (json) {
        auto list = nlohmann::ordered_json::array();
        for (const JournalChange& c : changes)
            list.push_back(changeJson(c));
        console.json({{"file", path}, {"changes", std::move(list)}, {"original_kept", original.has_value()}});
        return outcome;
    }
    if (changes.empty()) {
        console.line(Stream::Out, "No changes are recorded for {}.", path);
        return outcome;
    }
    std::vector<std::vector<std::string>> rows = {
        {"#", "time", "command", "arguments", "pictures", "bytes", "state"}};
    for (const JournalChange& c : changes) {
        const HistoryRow r = historyRow(c);
        rows.push_back({r.number, r.time, r.command, r.arguments, r.pictures, r.bytes, r.state});
    }
    for (const std::string& line : alignedLines(rows, {true, false, false, false, false, true, false}))
        console.line(Stream::Out, line);
    // Past the bound the oldest changes are gone from the list, but not what the dump held before them.
    if (original) {
        console.line(Stream::Out, "The original of {} is kept: 'x35skin-cli restore {}' writes it back.",
                     changeCountText(*original), path);
    }
    return outcome;
}

// "9 to 40", "1 to 2, 4 and 6 to 9": the change numbers a journal holds, in runs.
std::string numbersText(const std::vector<JournalChange>& newestFirst) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (auto c = newestFirst.rbegin(); c != newestFirst.rend(); ++c) {
        const auto number = static_cast<size_t>(c->number); // one more per change: far below size_t's end
        if (!runs.empty() && runs.back().second + 1 == number)
            runs.back().second = number;
        else
            runs.emplace_back(number, number);
    }
    return runsText(runs);
}

struct ShowOptions {
    std::string flash;
    uint64_t number = 0;
};

// The words of "history show" as given: history's own FLASH (history FLASH show N) and show's two.
struct ShowWords {
    std::string beforeShow, first, second;
};

// history show takes the dump and the change's number in either order, as its usage suggests both: the
// word that is a number is N, the other FLASH. When both are numbers, one that names a file is FLASH;
// otherwise the order FLASH N holds.
ShowOptions showOptionsOf(const ShowWords& given) {
    std::vector<std::string> words;
    for (const std::string* w : {&given.beforeShow, &given.first, &given.second})
        if (!w->empty())
            words.push_back(*w);
    const std::string help = " (see 'x35skin-cli history show --help')";
    if (words.size() != 2)
        throw Error(std::string(words.size() < 2 ? "history show needs FLASH and N"
                                                 : "history show takes FLASH and N, not more") +
                        help,
                    ErrorKind::Usage);
    const auto isFile = [](const std::string& w) { return statusOf(w).has_value(); };
    const auto isNumber = [](const std::string& w) { return parseWholeNumber(w).has_value(); };
    size_t flash = 0;
    if (!isNumber(words[0]) && isNumber(words[1]))
        flash = 0;
    else if (isNumber(words[0]) && !isNumber(words[1]))
        flash = 1;
    else if (isNumber(words[0]) && isNumber(words[1]) && !isFile(words[0]) && isFile(words[1]))
        flash = 1;
    const std::string& n = words[1 - flash];
    const std::optional<uint64_t> number = parseWholeNumber(n);
    // 0 is a number that names no change, which the lookup says with the numbers there are.
    if (!number)
        throw Error("N takes " + numberRangeText(1, std::numeric_limits<uint64_t>::max()) +
                        ", the change's number as history lists it, not '" + n + "'" + help,
                    ErrorKind::Usage);
    return {words[flash], *number};
}

CommandOutcome runHistoryShow(Console& console, const ShowOptions& o) {
    FullFlash flash(o.flash, FlashAccess::ReadOnly);
    const std::vector<JournalChange> changes = historyOf(console, flash, nullptr);
    CommandOutcome outcome;
    noteNoDump(flash, outcome);
    const auto found = std::find_if(changes.begin(), changes.end(),
                                    [&](const JournalChange& c) { return c.number == o.number; });
    // A file that is no dump is answered as such, the one line every command gives it.
    if (found == changes.end() && !outcome.done())
        return outcome;
    if (found == changes.end())
        throw Error(fmt::format("no change {} in the journal of {}; {}", o.number, o.flash,
                                changes.empty() ? "it holds none" : "it holds " + numbersText(changes)),
                    ErrorKind::Usage);
    const JournalChange& c = *found;
    const HistoryRow row = historyRow(c);
    console.line(Stream::Out, "Change {} of {}", row.number, o.flash);
    console.line(Stream::Out, "  time:       {}", row.time);
    console.line(Stream::Out, "  command:    {}", row.command);
    console.line(Stream::Out, "  arguments:  {}", row.arguments);
    console.line(Stream::Out, "  state:      {}", row.state.empty() ? "committed" : row.state);
    std::vector<std::vector<std::string>> rows = {{"offset", "bytes", "picture"}};
    for (const JournalChange::Range& r : c.ranges)
        rows.push_back({offsetText(r.offset), std::to_string(r.length),
                        r.picture.empty() ? "-" : escapedText(r.picture)});
    for (const std::string& line : alignedLines(rows, {false, true, false}))
        console.line(Stream::Out, "  {}", line);
    console.line(Stream::Out, "{} in {} range{}.", changeCountText(c.count()), c.ranges.size(),
                 c.ranges.size() == 1 ? "" : "s");
    return outcome;
}

struct RestoreOptions {
    std::string flash;
    bool dryRun = false;
    bool all = false;
};

// restore's closing line, the real run's and the dry run's alike.
std::string restoredText(const WrittenBack& r, const std::string& flash, const std::string& journalNote) {
    if (!r.any())
        return fmt::format("nothing; {} is as it was before its journal's first change already.", flash);
    return fmt::format("{} written back into {}, as they were before its journal's first change{}.",
                       changeCountText(r), flash, journalNote);
}

CommandOutcome runRestore(Console& console, const RestoreOptions& o) {
    const Run run = o.dryRun ? Run::Dry : Run::Real;
    const std::unique_ptr<WriteSession> session =
        openForWriting(console, o.flash, Versions::Any, Journaling::On, run);
    const CommandOutcome& recovery = session->recovery();
    const PutBackSaid putBackSaid(console, recovery, run);
    const bool putBack = recovery.recoveryWrote();
    const CommandOutcome out = committing(*session, console, [&] {
        return session->restore(o.all ? RestoreScope::All : RestoreScope::ToolsRanges);
    });
    if (out.refused()) {
        console.changed(Stream::Out, changedLine(recovery, putBack ? "nothing else." : "nothing.", run));
        return out;
    }
    const std::string journaled = out.writtenBack.any() ? journalNote(console, *session) : "";
    console.changed(Stream::Out, changedLine(recovery, restoredText(out.writtenBack, o.flash, journaled), run));
    return out;
}

struct StepOptions {
    std::string flash;
    size_t steps = 1;
    bool force = false;
};

CommandOutcome runStep(Console& console, const StepOptions& o, StepDirection direction) {
    const bool back = direction == StepDirection::Back;
    const std::unique_ptr<WriteSession> session =
        openForWriting(console, o.flash, Versions::Any, Journaling::On);
    const CommandOutcome& recovery = session->recovery();
    const PutBackSaid putBackSaid(console, recovery);
    const Overlap overlap = o.force ? Overlap::Overwrite : Overlap::Refuse;
    const CommandOutcome out = back ? session->undo(o.steps, overlap) : session->redo(o.steps, overlap);
    const bool putBack = recovery.recoveryWrote();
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
                        fmt::format("{} change {} ({}): {} written {}{}.", back ? "undid" : "redid", c.number,
                                    changeLabel(c), changeCountText(c.count()), back ? "back" : "again",
                                    ofWhat(c))));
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
    auto historyJson = std::make_shared<bool>(false);
    auto o = std::make_shared<StepOptions>();

    CLI::App* historyCommand =
        app.add_subcommand("history", "List the changes recorded in a dump's journal, newest first");
    // FLASH is history's own unless the change to show is asked for: "history show FLASH N".
    line.reads(historyCommand->add_option("FLASH", *history,
                                          "Full-flash dump (.bin); history show takes it before or after N"),
               kDumpRole);
    historyCommand->add_flag("--json", *historyJson, "Print one JSON object: the changes, newest first");
    auto show = std::make_shared<ShowWords>();
    CLI::App* showCommand = historyCommand->add_subcommand(
        "show", "Show one change in full: its command and arguments, state, and every range it wrote");
    // Both words are taken in either order (showOptionsOf); either may name the dump.
    line.reads(showCommand->add_option("FLASH", show->first, "Full-flash dump (.bin)"), kDumpRole);
    line.reads(showCommand->add_option("N", show->second, "The change's number, as history lists it"),
               kDumpRole);
    // The subcommand's parse runs history's callback too, last: one run function picks.
    line.runs(historyCommand, [history, historyJson, show, showCommand](Console& console) {
        if (!showCommand->parsed())
            return runHistory(console, *history, *historyJson);
        return runHistoryShow(console, showOptionsOf({*history, show->first, show->second}));
    });

    CLI::App* undo = app.add_subcommand("undo", "Write back the old bytes of the newest change to a dump");
    line.reads(undo->add_option("FLASH", o->flash, "Full-flash dump (.bin), changed in place")->required(),
               kDumpRole);
    undo->add_option("--steps", o->steps, "Undo this many of the newest changes (default 1)")
        ->type_name("N")
        ->transform(wholeNumber("--steps", 1, kJournalMaxChanges));
    undo->add_flag("--force", o->force,
                   "Where another program changed the change's own bytes since, write its old bytes over them");
    line.addQuietFlag(undo);
    line.runs(undo, [o](Console& console) { return runStep(console, *o, StepDirection::Back); });

    CLI::App* redo = app.add_subcommand("redo", "Write again the bytes of the change undone last");
    line.reads(redo->add_option("FLASH", o->flash, "Full-flash dump (.bin), changed in place")->required(),
               kDumpRole);
    redo->add_option("--steps", o->steps, "Redo this many of the undone changes (default 1)")
        ->type_name("N")
        ->transform(wholeNumber("--steps", 1, kJournalMaxChanges));
    redo->add_flag("--force", o->force,
                   "Where another program changed the change's old bytes since, write its new bytes over them");
    line.addQuietFlag(redo);
    line.runs(redo, [o](Console& console) { return runStep(console, *o, StepDirection::Forward); });

    auto r = std::make_shared<RestoreOptions>();
    CLI::App* restore = app.add_subcommand(
        "restore", "Write a dump back as it was before the first change its journal recorded, as one change");
    line.reads(restore->add_option("FLASH", r->flash, "Full-flash dump (.bin), changed in place")->required(),
               kDumpRole);
    restore->add_flag("--all", r->all,
                      "Also put back the old bytes of another program's changes wherever the journal holds them "
                      "(in the ranges the tool wrote), over that program's bytes there");
    restore->add_flag("--dry-run", r->dryRun, "Report what would be written back; change nothing");
    line.addQuietFlag(restore);
    line.runs(restore, [r](Console& console) { return runRestore(console, *r); });
}

} // namespace x35::cli
