#include "cli/command_names.h"

#include "base/hex_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace x35::cli {

namespace {

// Edits (insert, delete, substitute, swap two neighbours) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b; the extra row
    // and column stand for an empty beginning.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap costs one edit where two substitutions would cost two: "lsit" to "list" is 1.
            // It looks two letters back, so both indices must be above 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    // The filter accepts everything because get_subcommands() without one gives just the
    // subcommands already parsed.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

} // namespace

const CLI::App* findCommand(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name)
            return sub;
    return nullptr;
}

namespace {

// The closest names: the fewest edits, and no more than a third of the name's letters (at least
// one), or a name that the typed text begins.
std::vector<std::string> closestNames(const std::string& name, const std::vector<std::string>& names) {
    const std::string typed = lowerAscii(name);
    std::vector<std::string> closest;
    size_t best = std::max<size_t>(1, (typed.size() + 2) / 3) + 1;
    for (const std::string& candidate : names) {
        size_t distance = editDistance(typed, candidate);
        // An abbreviation counts as one edit at most: "li" is 2 edits from "list" but is taken as
        // 1. An empty text begins every name, so it gets no such credit.
        if (!typed.empty() && candidate.rfind(typed, 0) == 0)
            distance = std::min<size_t>(distance, 1);
        if (distance < best) {
            best = distance;
            closest = {candidate};
        } else if (distance == best) {
            closest.push_back(candidate);
        }
    }
    return closest;
}

// "; did you mean 'list'?", "; did you mean 'a' or 'b'?"
std::string didYouMean(const std::vector<std::string>& closest) {
    // Needs at least one name; both callers test for an empty list first.
    std::string text = "; did you mean ";
    for (size_t k = 0; k < closest.size(); ++k) {
        if (k > 0)
            text += k + 1 == closest.size() ? " or " : ", ";
        text += "'" + closest[k] + "'";
    }
    return text + "?";
}

// The long options of a command, its unnamed groups' included ("--fix", "--all").
std::vector<std::string> optionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options())
        for (const std::string& name : option->get_lnames())
            names.push_back("--" + name);
    // CLI11 holds an option group as a subcommand with an empty name, so its options are collected
    // by recursion.
    for (const CLI::App* group :
         command.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); }))
        for (const std::string& name : optionNames(*group))
            names.push_back(name);
    return names;
}

} // namespace

std::string unknownCommandMessage(const CLI::App& app, const std::string& name) {
    const std::vector<std::string> closest = closestNames(name, commandNames(app));
    const std::string message = "unknown command '" + name + "'";
    if (closest.empty())
        return message + "; 'x35skin-cli help' lists the commands";
    return message + didYouMean(closest);
}

std::string unknownOptionMessage(const CLI::App& command, const std::string& name) {
    const std::string typed = name.substr(0, name.find('='));
    const std::vector<std::string> closest = closestNames(typed, optionNames(command));
    const std::string message = "unknown option '" + typed + "'";
    std::string path;
    for (const CLI::App* c = &command; c->get_parent() != nullptr; c = c->get_parent())
        path = c->get_name() + " " + path;
    const std::string help = "x35skin-cli " + path + "--help";
    if (closest.empty())
        return message + "; '" + help + "' lists the options";
    return message + didYouMean(closest);
}

} // namespace x35::cli
