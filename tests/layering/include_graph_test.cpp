// The product's files include each other without cycles: a header and its source file are one unit, and
// no unit reaches itself again through the units it includes. A cycle is how one layer starts to lean on
// the one above it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kRooms[] = {"base", "flash", "change", "pictures", "skins", "cli", "app"};

// "change/journal.cpp" and "change/journal.h" are the unit "change/journal".
std::string unitOf(const std::string& relative) {
    return relative.substr(0, relative.rfind('.'));
}

// The sources (.h and .cpp) of the rooms, relative to root: "cli/picture_commands.cpp".
std::vector<std::string> sourcesOf(const fs::path& root, const std::vector<std::string>& rooms) {
    std::vector<std::string> sources;
    for (const std::string& room : rooms) {
        if (!fs::exists(root / room))
            continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / room)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".h" || ext == ".cpp")
                sources.push_back(fs::relative(e.path(), root).generic_string());
        }
    }
    return sources;
}

// What a source includes by its name from the top of the tree: "change/journal.h".
std::vector<std::string> includesIn(const fs::path& file) {
    std::vector<std::string> targets;
    std::ifstream in(file);
    const std::string mark = "#include \"";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(mark, 0) == 0)
            targets.push_back(line.substr(mark.size(), line.find('"', mark.size()) - mark.size()));
    return targets;
}

const std::vector<std::string> kProductRooms(std::begin(kRooms), std::end(kRooms));

std::map<std::string, std::set<std::string>> includeGraph(const fs::path& root) {
    std::map<std::string, std::set<std::string>> graph;
    for (const std::string& source : sourcesOf(root, kProductRooms)) {
        const std::string from = unitOf(source);
        graph[from];
        for (const std::string& target : includesIn(root / source))
            if (fs::exists(root / target) && unitOf(target) != from)
                graph[from].insert(unitOf(target));
    }
    return graph;
}

// Every include of the rooms' files, with the file it is in, for the messages.
struct Include {
    std::string from; // "cli/picture_commands.cpp"
    std::string target;
};
std::vector<Include> includesOf(const fs::path& root, const std::vector<std::string>& rooms) {
    std::vector<Include> all;
    for (const std::string& source : sourcesOf(root, rooms))
        for (const std::string& target : includesIn(root / source))
            all.push_back({source, target});
    return all;
}

std::string roomOf(const std::string& relative) {
    return relative.substr(0, relative.find('/'));
}

// The change room's own headers: the pen on a dump and the commit. Nothing above the room writes to a dump.
bool changeRoomOnly(const std::string& target) {
    return target == "change/flash_pen.h" || target == "change/commit.h";
}

// The first cycle found, as the units along it, or nothing.
std::vector<std::string> findCycle(const std::map<std::string, std::set<std::string>>& graph) {
    std::map<std::string, int> state; // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    std::function<bool(const std::string&)> visit = [&](const std::string& unit) {
        state[unit] = 1;
        path.push_back(unit);
        const auto edges = graph.find(unit);
        if (edges != graph.end())
            for (const std::string& next : edges->second) {
                if (state[next] == 1) {
                    cycle.assign(std::find(path.begin(), path.end(), next), path.end());
                    cycle.push_back(next);
                    return true;
                }
                if (state[next] == 0 && visit(next))
                    return true;
            }
        path.pop_back();
        state[unit] = 2;
        return false;
    };
    for (const auto& [unit, edges] : graph)
        if (state[unit] == 0 && visit(unit))
            return cycle;
    return {};
}

std::string joined(const std::vector<std::string>& units) {
    std::string text;
    for (const std::string& u : units)
        text += (text.empty() ? "" : " -> ") + u;
    return text;
}

TEST(IncludeGraph, TheCheckFindsACycleWhereThereIsOne) {
    const std::map<std::string, std::set<std::string>> graph{
        {"a/x", {"a/y"}}, {"a/y", {"b/z"}}, {"b/z", {"a/x"}}, {"b/w", {}}};
    EXPECT_EQ(joined(findCycle(graph)), "a/x -> a/y -> b/z -> a/x");
    EXPECT_TRUE(findCycle({{"a/x", {"a/y"}}, {"a/y", {}}}).empty());
}

TEST(IncludeGraph, NoUnitOfTheProductIncludesItselfAgain) {
    const std::map<std::string, std::set<std::string>> graph = includeGraph(X35_SOURCE_DIR);
    ASSERT_GT(graph.size(), 50u) << "the source tree was not found at " << X35_SOURCE_DIR;
    const std::vector<std::string> cycle = findCycle(graph);
    EXPECT_TRUE(cycle.empty()) << "an include cycle: " << joined(cycle);
}

// An include names a file from the top of the tree, so its room is in its name: one that climbs with ../
// would reach a room the name does not show.
TEST(IncludeGraph, NoIncludeClimbsOutOfItsRoom) {
    std::vector<std::string> rooms = kProductRooms;
    rooms.insert(rooms.end(), {"tests", "bench", "fuzz"});
    for (const Include& i : includesOf(X35_SOURCE_DIR, rooms))
        EXPECT_EQ(i.target.find(".."), std::string::npos) << i.from << " includes " << i.target;
}

TEST(IncludeGraph, OnlyTheChangeRoomIncludesThePenOnADump) {
    const std::vector<Include> all = includesOf(X35_SOURCE_DIR, kProductRooms);
    ASSERT_FALSE(all.empty());
    bool seen = false;
    for (const Include& i : all) {
        if (!changeRoomOnly(i.target))
            continue;
        seen = seen || roomOf(i.from) == "change";
        EXPECT_EQ(roomOf(i.from), "change") << i.from << " includes " << i.target;
    }
    EXPECT_TRUE(seen) << "the change room's pen was not found";
}

} // namespace
