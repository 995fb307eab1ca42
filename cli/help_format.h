#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace x35::cli {

// The help of the program and of each command, which the man page is made from. CLI11's own shows the
// rules between options in its words ("Needs: --fix", "Excludes: --dither", "TEXT REQUIRED"); here an
// option shows the kind of value it takes, if any, and its description says the rest in ours. The
// options of a command's nameless option groups (one of PICTURE OUT or --all) show as its own.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_positionals(const CLI::App* app) const override;
    std::string make_option_opts(const CLI::Option* option) const override;

private:
    // The positionals (or the other options) of app and of its nameless option groups, in that order.
    static std::vector<const CLI::Option*> optionsOf(const CLI::App* app, bool positional);
};

// An "Examples:" footer on the help of each command that has some, and the files the program uses on the
// program's own; `help CMD`, `CMD --help` and the man page made from them all show them.
void addExamples(CLI::App& app);

} // namespace x35::cli
