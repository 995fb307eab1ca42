#pragma once

#include "base/file_layer.h"
#include "cli/console.h"
#include "change/outcome.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x35::cli {

// A command's run function, bound to its options: it writes its report through the console as it goes
// and returns how it ended (or throws Error with its kind); main turns either into the exit code.
using RunFunction = std::function<CommandOutcome(Console&)>;

// An argument rule that CLI11 checks while it parses, with the command line's own words for it: raised by
// the value rules below (hexByte, modelName), and named by the failure message for the rules declared
// through CommandLine (needs, excludes, oneOf).
class RuleBroken : public CLI::ParseError {
public:
    explicit RuleBroken(std::string message)
        : CLI::ParseError("RuleBroken", std::move(message), CLI::ExitCodes::ValidationError) {}
};

// The program's command table: each area adds its commands to app with their options, declares their
// argument rules and the files they read, and says which run function a parse that chose them calls.
class CommandLine {
public:
    CommandLine();

    CLI::App app;

    // The command's run function, chosen when the parse selects the command.
    void runs(CLI::App* command, RunFunction run);
    // The chosen command's run function, or none after a parse that chose nothing (--help).
    const RunFunction& chosen() const { return m_chosen; }

    // -q, --quiet: no notices and no "Changed:" line; errors always show. One flag for every command.
    void addQuietFlag(CLI::App* command);
    bool quiet() const { return m_quiet; }

    // The rules between options, declared in CLI11 and said in the words given when they are broken.
    // a only together with b ("--no-journal goes with --fix; ...").
    void needs(CLI::Option* a, CLI::Option* b, std::string message);
    // Not both of them.
    void excludes(CLI::Option* a, CLI::Option* b, std::string message);
    // At least one of the options of the group that this returns. The group has no name of its own, so
    // its options show in the command's help as the command's own.
    CLI::Option_group* oneOf(CLI::App* command, std::string message);

    // A file the command reads: the option's value given as a path (standard input's "-" aside) is
    // protected from standard output and standard error, refused before the command runs. The role says
    // what the file is in the refusal ("NAME is ROLE; choose another file").
    void reads(CLI::Option* option, std::string role);
    void reads(CLI::Option* option, std::function<std::string(const std::string& path)> roleOf);
    // A folder the command reads files from (import --all): every file in it is protected so.
    void readsFolder(CLI::Option* option, std::string role);
    // The files the chosen command reads, after the parse.
    OutputOptions inputsOfChosen() const;

    // The one line a failed parse says: the words of the rule it broke, or the command line's own for
    // the kind of error CLI11 found, with a pointer to the command's --help; never CLI11's own words.
    std::string failureMessage(const CLI::Error& e) const;

private:
    struct Rule {
        enum class Kind { Needs, Excludes, OneOf } kind;
        const CLI::App* command; // for OneOf, whose rule binds only when its command was chosen
        std::vector<const CLI::Option*> options;
        const CLI::App* group = nullptr;
        std::string message;
        bool broken() const;
    };
    struct Input {
        const CLI::Option* option;
        std::function<std::string(const std::string&)> roleOf;
        bool folder = false;
    };

    RunFunction m_chosen;
    bool m_quiet = false;
    std::vector<Rule> m_rules;
    std::vector<Input> m_inputs;
};

// Value rules, as transforming validators: the text as people write it becomes the value the option
// holds, and anything else is refused in the words given.
// A byte in hexadecimal ("24", "0x1F"; "00" to "FF"), held as a decimal number.
CLI::Validator hexByte(std::string optionName);
bool isHexByteText(const std::string& text);
// A phone model as people write it: c3i, c35i or cm35 for the C35i, s35 for the S35, in any case.
CLI::Validator modelName(std::string optionName);
// A whole number as people write it: decimal, leading zeros included ("010" is ten), or hexadecimal after
// 0x; from min to max. A sign, an empty value, other letters or a number out of range are refused naming
// the range: "--steps takes a number from 1 to 32, not '-1'".
CLI::Validator wholeNumber(std::string optionName, uint64_t min, uint64_t max);
// The same rule outside a parse: the number, or nullopt.
std::optional<uint64_t> parseWholeNumber(const std::string& text);
// The words of that rule's refusal.
std::string numberRangeText(uint64_t min, uint64_t max);
// One of a few words, in any case ("--format takes bmp or png, not 'jpg'").
CLI::Validator oneWordOf(std::string optionName, std::vector<std::string> words);

// Parses the command line and runs the command it chose; every way it can end (a parse error, --help, an
// Error of the command, a lack of memory) becomes the outcome, which the console then says.
CommandOutcome runCommandLine(CommandLine& line, Console& console, int argc, char** argv);

} // namespace x35::cli
