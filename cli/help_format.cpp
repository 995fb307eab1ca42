#include "cli/help_format.h"

#include <sstream>

namespace x35::cli {

// Goes one level down only: a nameless group inside another is not searched. For export, app
// itself gives FLASH and its group then gives PICTURE and OUT, so the positionals come out in the
// order they are typed.
std::vector<const CLI::Option*> HelpFormatter::optionsOf(const CLI::App* app, bool positional) {
    const auto wanted = [positional](const CLI::Option* o) { return o->get_positional() == positional; };
    std::vector<const CLI::Option*> options = app->get_options(wanted);
    for (const CLI::App* group : app->get_subcommands(
             [](const CLI::App* sub) { return sub->get_name().empty() && sub->get_group().empty(); })) {
        const std::vector<const CLI::Option*> more = group->get_options(wanted);
        options.insert(options.end(), more.begin(), more.end());
    }
    return options;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
    // CLI11 asks for Sub when a command is printed inside its parent's help; that form is left to
    // the base class.
    if (mode == CLI::AppFormatMode::Sub)
        return make_expanded(app);
    std::ostringstream out;
    out << make_description(app) << make_usage(app, name) << make_positionals(app);
    const std::vector<const CLI::Option*> options = optionsOf(app, false);
    // The headings come from app itself, while the options sorted under them may also belong to
    // its nameless groups.
    const std::vector<std::string> groups = app->get_groups();
    for (const std::string& group : groups) {
        std::vector<const CLI::Option*> inGroup;
        for (const CLI::Option* o : options)
            if (o->get_group() == group)
                inGroup.push_back(o);
        // An empty group name is CLI11's way to hide an option, and a group with nothing to show
        // gets no heading.
        if (group.empty() || inGroup.empty())
            continue;
        out << make_group(group, false, inGroup);
        if (group != groups.back())
            out << "\n";
    }
    out << make_subcommands(app, mode) << '\n' << make_footer(app);
    return out.str();
}

namespace {

// lines must not end in a newline: examplesText would turn it into one more, blank, example line.
struct Examples {
    const char* command;
    const char* lines; // one example a line, each with what it does
};

const Examples kExamples[] = {
    {"info", "x35skin-cli info demo.bin                  the version, model, picture count and CRC\n"
             "x35skin-cli info demo.bin --json"},
    {"list", "x35skin-cli list demo.bin                  one line per picture, under a header\n"
             "x35skin-cli list demo.bin --no-header --json"},
    {"crc", "x35skin-cli crc demo.bin                   exit 1 when the stored CRC is stale\n"
            "x35skin-cli crc --fix demo.bin             correct it"},
    {"demo", "x35skin-cli demo demo.bin                  a dump to try the commands on\n"
             "x35skin-cli demo other.bin --layout 1      the same pictures at other offsets"},
    {"export", "x35skin-cli export demo.bin 5 five.bmp     one picture\n"
               "x35skin-cli export demo.bin --all pics     every picture as pics/<n>_wbmp.bmp"},
    {"import", "x35skin-cli import demo.bin 5 five.bmp     a picture of the same size over picture 5\n"
               "x35skin-cli import demo.bin 1 photo.png --fit --dither\n"
               "x35skin-cli import demo.bin --all pics     every pics/<n>_wbmp.bmp, all checked first\n"
               "x35skin-cli import demo.bin 5 five.bmp --dry-run   \"Would change: ...\", as the real run "
               "will say \"Changed: ...\""},
    {"gallery", "x35skin-cli gallery demo.bin sheet.png     every picture with its name\n"
                "x35skin-cli gallery mine.skn sheet.png --scale 3"},
    {"diff", "x35skin-cli diff demo.bin mine.skn          the pictures that differ\n"
             "x35skin-cli diff old.bin new.bin --sheet changes.png"},
    {"skin-export", "x35skin-cli skin-export demo.bin mine.skn"},
    {"skin-info", "x35skin-cli skin-info mine.skn"},
    {"skin-insert",
     "x35skin-cli skin-insert demo.bin mine.skn --dry-run   what would change, in the words of "
     "the real run\n"
     "x35skin-cli skin-insert demo.bin mine.skn\n"
     "x35skin-cli skin-insert other.bin mine.skn --by-number --dry-run"},
    {"history", "x35skin-cli history demo.bin               the changes, newest first, with their arguments\n"
                "x35skin-cli history show demo.bin 3        change 3 in full: every range it wrote"},
    {"undo", "x35skin-cli undo demo.bin                  take back the last change"},
    {"redo", "x35skin-cli redo demo.bin"},
};

// Indented, so that the man page keeps each example a line of its own.
std::string examplesText(const char* lines) {
    std::string text = "Examples:\n";
    // getline meets the end of the text while it reads the last line, so that line is still added
    // before the loop stops: "a\nb" gives "Examples:", "  a" and "  b", each ending in a newline.
    for (std::istringstream in(lines); !in.eof();) {
        std::string line;
        std::getline(in, line);
        text += "  " + line + "\n";
    }
    return text;
}

} // namespace

void addExamples(CLI::App& app) {
    // Only direct subcommands of app are matched, by exact name; an entry whose command is not
    // there is passed over without an error.
    for (const Examples& e : kExamples)
        for (CLI::App* sub : app.get_subcommands([&](const CLI::App* s) { return s->get_name() == e.command; }))
            sub->footer(examplesText(e.lines));
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    std::ostringstream out;
    out << get_label("Usage") << ":" << (name.empty() ? "" : " ") << name;
    if (!optionsOf(app, false).empty())
        out << " [" << get_label("OPTIONS") << "]";
    for (const CLI::Option* positional : optionsOf(app, true))
        out << " " << make_option_usage(positional);
    // CLI11 keeps option groups among the subcommands, so the nameless ones are left out here;
    // otherwise a command that only has such a group would promise a SUBCOMMAND.
    const bool hasCommands = !app->get_subcommands([](const CLI::App* sub) {
                                     return !sub->get_disabled() && !sub->get_name().empty();
                                 })
                                  .empty();
    // The brackets mark the subcommand as optional, which it is when app requires none.
    if (hasCommands)
        out << " " << (app->get_require_subcommand_min() == 0 ? "[" : "") << get_label("SUBCOMMAND")
            << (app->get_require_subcommand_min() == 0 ? "]" : "");
    out << "\n";
    return out.str();
}

std::string HelpFormatter::make_positionals(const CLI::App* app) const {
    const std::vector<const CLI::Option*> positionals = optionsOf(app, true);
    return positionals.empty() ? std::string() : make_group(get_label("Positionals"), true, positionals);
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    // A positional's name says what it is, and its description whether it may be left out; a flag takes
    // no value.
    if (option->get_positional() || option->get_type_size() == 0)
        return {};
    // A text set for the option by hand wins over its type name. Without one, --all with the type
    // name DIR shows as "--all DIR"; the leading blank parts the two.
    if (!option->get_option_text().empty())
        return " " + option->get_option_text();
    return " " + get_label(option->get_type_name());
}

} // namespace x35::cli
