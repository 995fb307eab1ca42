#include "cli/command_line.h"

#include "base/hex_text.h"
#include "cli/command_names.h"
#include "cli/help_format.h"
#include "flash/full_flash.h"

#include <filesystem>
#include <map>
#include <new>
#include <sstream>

namespace x35::cli {

CommandLine::CommandLine()
    : app("x35skin-cli: the pictures of a Siemens C35i / S35 full-flash dump, from the command line.\n"
          "Every change is written into the dump at once; keep a copy of it.") {
    // Before the first command: a command takes its formatter from the program when it is added.
    app.formatter(std::make_shared<HelpFormatter>());
    // The name as installed: the usage lines read the same however the program was started.
    app.name("x35skin-cli");
    app.set_version_flag("--version", "x35skin-cli 1.0");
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
    command->add_flag("-q,--quiet", m_quiet, "Print no notices and no 'Changed:' line; errors still show");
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
            std::error_code error;
            for (auto entry = std::filesystem::directory_iterator(path, error);
                 !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
                inputs.protect(entry->path().string(), input.roleOf(path));
        }
    }
    return inputs;
}

std::string CommandLine::failureMessage(const CLI::Error& e) const {
    if (dynamic_cast<const RuleBroken*>(&e) != nullptr)
        return e.what();
    // CLI11 says which check failed by the error's class; the rule of that kind that the parse broke has
    // the words for it.
    const std::string name = e.get_name();
    const auto kind = name == "RequiresError"   ? std::optional(Rule::Kind::Needs)
                      : name == "ExcludesError" ? std::optional(Rule::Kind::Excludes)
                      : name == "RequiredError" ? std::optional(Rule::Kind::OneOf)
                                                : std::nullopt;
    if (kind)
        for (const Rule& rule : m_rules)
            if (rule.kind == *kind && rule.broken())
                return rule.message;
    // A mistyped option is met as a mistyped command is: with the closest names.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const CLI::App* command = &app;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return s->parsed(); }))
            command = sub;
        // CLI11 lists the extras after the colon of its message, blank-separated.
        std::istringstream extras(std::string(e.what()).substr(std::string(e.what()).find(':') + 1));
        for (std::string extra; extras >> extra;)
            if (extra.rfind("--", 0) == 0 && extra.size() > 2)
                return unknownOptionMessage(*command, extra);
    }
    return std::string(e.what()) + " (see --help)";
}

CLI::Validator hexByte(std::string optionName) {
    return CLI::Validator(
        [optionName](std::string& text) {
            size_t used = 0;
            unsigned long value = 0;
            try {
                value = std::stoul(text, &used, 16);
            } catch (const std::exception&) {
                used = 0;
            }
            // stoul would take a sign or leading blanks; a byte as people write it has neither.
            if (used == 0 || used != text.size() || value > 0xFF ||
                text.find_first_of("+- ") != std::string::npos)
                throw RuleBroken(optionName + " takes a byte in hex (00 to FF), not '" + text + "'");
            text = std::to_string(value);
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

CommandOutcome runCommandLine(CommandLine& line, Console& console, int argc, char** argv) {
    CommandOutcome outcome;
    console.setArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    addExamples(line.app);
    try {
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
