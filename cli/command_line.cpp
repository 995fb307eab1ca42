#include "cli/command_line.h"

#include "base/file_layer.h"
#include "base/hex_text.h"
#include "base/platform.h"
#include "cli/command_names.h"
#include "cli/help_format.h"
#include "flash/full_flash.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <new>
#include <sstream>

namespace x35::cli {

CommandLine::CommandLine()
    : app("x35skin-cli: the pictures of a Siemens C35i / S35 full-flash dump, from the command line.\n"
          "Every change is written into the dump at once; keep a copy of it.") {
    // Before the first command: a command takes its formatter from the program when it is added.
    auto formatter = std::make_shared<HelpFormatter>();
    // The help's headings in the words the rest of the help uses.
    formatter->label("SUBCOMMAND", "COMMAND");
    formatter->label("Positionals", "Arguments");
    app.formatter(formatter);
    // The name as installed: the usage lines read the same however the program was started.
    app.name("x35skin-cli");
    app.set_version_flag("--version", "x35skin-cli 1.0", "Show the program's version and end");
    app.set_help_flag("-h,--help", "Show this help and end");
    app.require_subcommand(1);
    app.fallthrough(false);
    // "/pics/p9.bmp" is a path on every system, never an option in the style of Windows.
    app.allow_windows_style_options(false);
    app.failure_message([this](const CLI::App*, const CLI::Error& e) { return failureMessage(e); });
}

void CommandLine::runs(CLI::App* command, RunFunction run) {
    command->callback([this, run = std::move(run)] { m_chosen = run; });
}

void CommandLine::addQuietFlag(CLI::App* command) {
    command->add_flag("-q,--quiet", m_quiet,
                      "Print nothing but errors and what was asked for (no notices, no progress, no "
                      "'Changed:' line)");
}

void CommandLine::needs(CLI::Option* a, CLI::Option* b, std::string message) {
    a->needs(b);
    m_rules.push_back({Rule::Kind::Needs, nullptr, {a, b}, nullptr, std::move(message)});
}

void CommandLine::excludes(CLI::Option* a, CLI::Option* b, std::string message) {
    a->excludes(b);
    m_rules.push_back({Rule::Kind::Excludes, nullptr, {a, b}, nullptr, std::move(message)});
}

CLI::Option_group* CommandLine::oneOf(CLI::App* command, std::string message) {
    CLI::Option_group* group = command->add_option_group("");
    group->set_help_flag(); // the command's own --help serves
    group->require_option(1, 0);
    m_rules.push_back({Rule::Kind::OneOf, command, {}, group, std::move(message)});
    return group;
}

bool CommandLine::Rule::broken() const {
    switch (kind) {
    case Kind::Needs:
        return options[0]->count() > 0 && options[1]->count() == 0;
    case Kind::Excludes:
        return options[0]->count() > 0 && options[1]->count() > 0;
    case Kind::OneOf:
        break;
    }
    if (!command->parsed())
        return false;
    for (const CLI::Option* o : group->get_options())
        if (o->count() > 0)
            return false;
    return true;
}

void CommandLine::reads(CLI::Option* option, std::string role) {
    reads(option, [role = std::move(role)](const std::string&) { return role; });
}

void CommandLine::reads(CLI::Option* option, std::function<std::string(const std::string&)> roleOf) {
    m_inputs.push_back({option, std::move(roleOf)});
}

void CommandLine::readsFolder(CLI::Option* option, std::string role) {
    m_inputs.push_back({option, [role = std::move(role)](const std::string&) { return role; }, true});
}

OutputOptions CommandLine::inputsOfChosen() const {
    OutputOptions inputs;
    // An option of a command that was not chosen has no results.
    for (const Input& input : m_inputs) {
        for (const std::string& path : input.option->results()) {
            if (path == "-")
                continue;
            if (!input.folder) {
                inputs.protect(path, input.roleOf(path));
                continue;
            }
            // A folder that cannot be listed holds nothing to protect; the command says why it cannot read
            // it.
            for (const std::string& name : namesIn(path))
                inputs.protect(joinPath(path, name), input.roleOf(path));
        }
    }
    return inputs;
}

namespace {

// "NAME" of CLI11's "NAME: ..." or "NAME is required": the option or positional it is about.
std::string subjectOf(const std::string& what, const std::string& separator) {
    const size_t at = what.find(separator);
    return at == std::string::npos ? std::string() : what.substr(0, at);
}

// Which of CLI11's errors it is: by class, since some carry the command's name in place of their own.
template <class Kind> bool is(const CLI::Error& e) {
    return dynamic_cast<const Kind*>(&e) != nullptr;
}

} // namespace

std::string CommandLine::failureMessage(const CLI::Error& e) const {
    if (dynamic_cast<const RuleBroken*>(&e) != nullptr)
        return e.what();
    // CLI11 says which check failed by the error's class; the rule of that kind that the parse broke has
    // the words for it.
    const auto kind = is<CLI::RequiresError>(e)   ? std::optional(Rule::Kind::Needs)
                      : is<CLI::ExcludesError>(e) ? std::optional(Rule::Kind::Excludes)
                      : is<CLI::RequiredError>(e) ? std::optional(Rule::Kind::OneOf)
                                                  : std::nullopt;
    if (kind)
        for (const Rule& rule : m_rules)
            if (rule.kind == *kind && rule.broken())
                return rule.message;
    const CLI::App* command = &app;
    for (const CLI::App* sub = &app;;) {
        const std::vector<const CLI::App*> parsed = sub->get_subcommands(
            [](const CLI::App* s) { return s->parsed() && !s->get_name().empty(); });
        if (parsed.empty())
            break;
        command = sub = parsed.front();
    }
    std::string path;
    for (const CLI::App* c = command; c != nullptr && c->get_parent() != nullptr; c = c->get_parent())
        path = c->get_name() + (path.empty() ? "" : " " + path);
    const std::string help = "see 'x35skin-cli " + (path.empty() ? "" : path + " ") + "--help'";
    const std::string what = e.what();
    if (is<CLI::RequiredError>(e)) {
        if (command == &app)
            return "no command given; 'x35skin-cli help' lists the commands";
        const std::string missing = subjectOf(what, " is required");
        return path + " needs " + (missing.empty() ? "more arguments" : missing) + " (" + help + ")";
    }
    if (is<CLI::ExtrasError>(e)) {
        // CLI11 lists the extras after the colon of its message, blank-separated.
        std::istringstream extras(what.substr(what.find(':') + 1));
        std::vector<std::string> words;
        for (std::string word; extras >> word;)
            words.push_back(word);
        // A mistyped option is met as a mistyped command is: with the closest names. The value after it
        // is an extra too, and said only when no option is.
        for (const std::string& word : words) {
            if (word.rfind("--", 0) == 0 && word.size() > 2)
                return unknownOptionMessage(*command, word);
            if (word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1])))
                return "unknown option '" + word + "' (" + help + ")";
        }
        return "one argument too many: '" + (words.empty() ? std::string() : words.front()) + "' (" + help + ")";
    }
    if (is<CLI::ArgumentMismatch>(e)) {
        const std::string option = subjectOf(what, ":");
        if (what.find(" missing") != std::string::npos && !option.empty())
            return option + " needs a value (" + help + ")";
        return "an option was given the wrong number of values (" + help + ")";
    }
    if (is<CLI::ConversionError>(e)) {
        // A flag given a value ("--json=3"), or a value that is no number.
        const std::string flag = subjectOf(what, ": too many inputs for a flag");
        const std::string flag2 = subjectOf(what, ": Should be true/false or a number");
        if (!flag.empty() || !flag2.empty())
            return (flag.empty() ? flag2 : flag) + " takes no value (" + help + ")";
        const std::string option = subjectOf(what.substr(what.find(':') + 1), " =");
        return (option.empty() ? std::string("a value") : option.substr(option.find_first_not_of(' '))) +
               " is not of the kind it takes (" + help + ")";
    }
    if (is<CLI::RequiresError>(e))
        return subjectOf(what, " requires ") + " goes with " + what.substr(what.find(" requires ") + 10) + " (" +
               help + ")";
    if (is<CLI::ExcludesError>(e))
        return subjectOf(what, " excludes ") + " and " + what.substr(what.find(" excludes ") + 10) +
               " do not go together; give one or the other";
    if (is<CLI::ValidationError>(e)) {
        const std::string option = subjectOf(what, ":");
        return (option.empty() ? std::string("a value") : option) + " was given a value it does not take (" +
               help + ")";
    }
    return "the arguments do not make sense as given (" + help + ")";
}

std::optional<uint64_t> parseWholeNumber(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const auto isDigit = [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
    };
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::string numberRangeText(uint64_t min, uint64_t max) {
    if (max == std::numeric_limits<uint64_t>::max())
        return "a number from " + std::to_string(min) + " up";
    return "a number from " + std::to_string(min) + " to " + std::to_string(max);
}

CLI::Validator wholeNumber(std::string optionName, uint64_t min, uint64_t max) {
    return CLI::Validator(
        [optionName, min, max](std::string& text) {
            const std::optional<uint64_t> value = parseWholeNumber(text);
            if (!value || *value < min || *value > max)
                throw RuleBroken(optionName + " takes " + numberRangeText(min, max) + ", not '" + text + "'");
            // Decimal without leading zeros: CLI11 would read "010" as octal.
            text = std::to_string(*value);
            return std::string();
        },
        "");
}

CLI::Validator oneWordOf(std::string optionName, std::vector<std::string> words) {
    return CLI::Validator(
        [optionName, words](std::string& text) {
            for (const std::string& word : words)
                if (lowerAscii(text) == word) {
                    text = word;
                    return std::string();
                }
            std::string list;
            for (size_t k = 0; k < words.size(); ++k)
                list += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
            throw RuleBroken(optionName + " takes " + list + ", not '" + text + "'");
        },
        "");
}

namespace {

// A byte in hexadecimal as people write it, or nullopt.
std::optional<unsigned> hexByteValue(const std::string& text) {
    const std::string digits = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')
                                   ? text.substr(2)
                                   : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc{} || end != digits.data() + digits.size() || value > 0xFF)
        return std::nullopt;
    return value;
}

} // namespace

bool isHexByteText(const std::string& text) {
    return hexByteValue(text).has_value();
}

CLI::Validator hexByte(std::string optionName) {
    return CLI::Validator(
        [optionName](std::string& text) {
            const std::optional<unsigned> value = hexByteValue(text);
            if (!value)
                throw RuleBroken(optionName + " takes a byte in hex (00 to FF), not '" + text + "'");
            text = std::to_string(*value);
            return std::string();
        },
        "");
}

CLI::Validator modelName(std::string optionName) {
    const std::map<std::string, PhoneModel> names{{"c3i", PhoneModel::C3I},
                                                  {"c35i", PhoneModel::C3I},
                                                  {"cm35", PhoneModel::C3I},
                                                  {"s35", PhoneModel::S35}};
    const CLI::Validator known = CLI::CheckedTransformer(names, [](std::string text) { return lowerAscii(text); });
    return CLI::Validator(
        [known, optionName](std::string& text) {
            const std::string given = text;
            if (!known(text).empty())
                throw RuleBroken(optionName + ": '" + given +
                                 "' is no model this tool knows; give c3i (also c35i, cm35) or s35");
            return std::string();
        },
        "");
}

namespace {

// --help, --version and the errors of a parse, in CLI11's hands: what it would print goes through the
// console like everything else.
CommandOutcome parseEnded(const CommandLine& line, Console& console, const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int code = line.app.exit(e, out, err);
    console.write(Stream::Out, out.str());
    CommandOutcome outcome;
    if (code != 0)
        outcome.stop(ErrorKind::Usage, err.str());
    return outcome;
}

} // namespace

namespace {

constexpr const char* kVersion = "x35skin-cli 1.0";

// --version is the program's version on every command, as on the program itself, and -q is on every
// command: those that only read have notices to leave out too.
void addCommonFlags(CommandLine& line, CLI::App& command) {
    for (CLI::App* sub : command.get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); })) {
        sub->set_version_flag("--version", kVersion, "Show the program's version and end");
        sub->set_help_flag("-h,--help", "Show this help and end");
        sub->group("Commands"); // the heading of the list in the help
        if (sub->get_option_no_throw("--quiet") == nullptr)
            line.addQuietFlag(sub);
        addCommonFlags(line, *sub);
    }
}

// demo's firmware byte was once "--version HEX"; that spelling is told where it went rather than taken for
// the program's version (which would end the command without its file).
void refuseOldFirmwareSpelling(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "demo")
        return;
    for (int i = 2; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            return;
        const bool joined = word.starts_with("--version=");
        const bool followed = word == "--version" && i + 1 < argc && isHexByteText(argv[i + 1]);
        if (joined || followed)
            throw Error("demo's firmware byte is given as --firmware HEX (--version shows the program's "
                        "version)",
                        ErrorKind::Usage);
    }
}

} // namespace

CommandOutcome runCommandLine(CommandLine& line, Console& console, int argc, char** argv) {
    CommandOutcome outcome;
    console.setArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    addExamples(line.app);
    addCommonFlags(line, line.app);
    try {
        refuseOldFirmwareSpelling(argc, argv);
        // The command stands first; a word there that names none gets the closest names, not CLI11's
        // generic complaint.
        if (argc > 1 && argv[1][0] != '-' && findCommand(line.app, argv[1]) == nullptr) {
            outcome.stop(ErrorKind::Usage, unknownCommandMessage(line.app, argv[1]));
            return outcome;
        }
        try {
            line.app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            return parseEnded(line, console, e);
        }
        console.setQuiet(line.quiet());
        if (!line.chosen())
            return outcome;
        // A device, a FIFO or a socket as an output is written into, and said so, as a notice.
        const DirectOutputNotice notice = [&console](const std::string& text) { console.notice(text); };
        const ScopedDirectOutputNotice told(notice);
        console.keepClearOf(line.inputsOfChosen());
        return line.chosen()(console);
    } catch (const Error& e) {
        outcome.stop(e.kind(), e.what());
    } catch (const std::bad_alloc&) {
        outcome.stop(ErrorKind::Failed, "not enough memory to go on (std::bad_alloc)");
    } catch (const std::exception& e) {
        outcome.stop(ErrorKind::Failed, e.what());
    }
    return outcome;
}

} // namespace x35::cli
