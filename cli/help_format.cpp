#include "cli/help_format.h"

#include <sstream>

namespace x35::cli {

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
    if (mode == CLI::AppFormatMode::Sub)
        return make_expanded(app);
    std::ostringstream out;
    out << make_description(app) << make_usage(app, name) << make_positionals(app);
    const std::vector<const CLI::Option*> options = optionsOf(app, false);
    const std::vector<std::string> groups = app->get_groups();
    for (const std::string& group : groups) {
        std::vector<const CLI::Option*> inGroup;
        for (const CLI::Option* o : options)
            if (o->get_group() == group)
                inGroup.push_back(o);
        if (group.empty() || inGroup.empty())
            continue;
        out << make_group(group, false, inGroup);
        if (group != groups.back())
            out << "\n";
    }
    out << make_subcommands(app, mode) << '\n' << make_footer(app);
    return out.str();
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    std::ostringstream out;
    out << get_label("Usage") << ":" << (name.empty() ? "" : " ") << name;
    if (!optionsOf(app, false).empty())
        out << " [" << get_label("OPTIONS") << "]";
    for (const CLI::Option* positional : optionsOf(app, true))
        out << " " << make_option_usage(positional);
    const bool hasCommands = !app->get_subcommands([](const CLI::App* sub) {
                                     return !sub->get_disabled() && !sub->get_name().empty();
                                 })
                                  .empty();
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
    if (!option->get_option_text().empty())
        return " " + option->get_option_text();
    return " " + get_label(option->get_type_name());
}

} // namespace x35::cli
