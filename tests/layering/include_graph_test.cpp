// The product's files include each other without cycles: a header and its source file are one unit, and
// no unit reaches itself again through the units it includes. A cycle is how one layer starts to lean on
// the one above it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kRooms[] = {"base", "flash", "change", "pictures", "skins", "cli", "app"};

// "change/journal.cpp" and "change/journal.h" are the unit "change/journal".
std::string unitOf(const std::string& relative) {
    // Cuts at the last dot, so other dots in a name stay; a path without one comes back whole.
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

// The rooms each room stands on, itself among them: what its files, and the files of its tests, may include.
const std::map<std::string, std::set<std::string>> kStandsOn = {
    {"base", {"base"}},
    {"flash", {"base", "flash"}},
    {"change", {"base", "flash", "change"}},
    {"pictures", {"base", "flash", "change", "pictures"}},
    {"skins", {"base", "flash", "change", "skins"}},
    {"cli", {"base", "flash", "change", "pictures", "skins", "cli"}},
    {"app", {"base", "flash", "change", "pictures", "skins", "app"}},
};

// The room a file is of by its folder: "flash" for flash/full_flash.h and for
// tests/flash/full_flash_test.cpp; nothing for the tests' support, whose helpers are of the rooms they reach,
// nor for the house's checks.
std::string roomOfFile(const std::string& relative) {
    std::string folder = roomOf(relative);
    if (folder == "tests" && relative.size() > folder.size())
        folder = roomOf(relative.substr(folder.size() + 1));
    return kStandsOn.count(folder) ? folder : std::string();
}

// What a file may reach: its room and the rooms beneath. The promise's tests (tests/reliability) stand
// where the command line does, on the whole core with the program run beside them.
std::optional<std::set<std::string>> allowedFor(const std::string& file) {
    if (const std::string room = roomOfFile(file); !room.empty())
        return kStandsOn.at(room);
    if (file.rfind("tests/reliability/", 0) == 0)
        return kStandsOn.at("cli");
    return std::nullopt;
}

using IncludesOf = std::function<std::vector<std::string>(const std::string& file)>;

// The rooms a file reaches through what it includes, itself not counted: a header of the product is of its
// room, a header of the tests of its room (if any) and of all that it reaches in turn. An include without
// a folder is the including file's neighbour.
class Reach {
public:
    explicit Reach(IncludesOf includesOf) : m_includesOf(std::move(includesOf)) {}

    std::set<std::string> of(const std::string& file) {
        if (const auto known = m_reached.find(file); known != m_reached.end())
            return known->second;
        std::set<std::string>& reached = m_reached[file]; // empty while it is walked: a cycle ends there
        std::set<std::string> found;
        for (const std::string& target : m_includesOf(file)) {
            const std::set<std::string> rooms = ofTarget(pathOf(file, target));
            found.insert(rooms.begin(), rooms.end());
        }
        reached = found;
        return found;
    }

    // What including target reaches: a header of the product its room; one of the tests the room of its
    // folder, if any, and what it reaches in turn.
    std::set<std::string> ofTarget(const std::string& target) {
        if (kStandsOn.count(roomOf(target)))
            return {roomOf(target)};
        std::set<std::string> rooms;
        if (roomOf(target) != "tests")
            return rooms;
        if (const std::string room = roomOfFile(target); !room.empty())
            rooms.insert(room);
        const std::set<std::string> further = of(target);
        rooms.insert(further.begin(), further.end());
        return rooms;
    }

    static std::string pathOf(const std::string& from, const std::string& target) {
        if (target.find('/') != std::string::npos || from.find('/') == std::string::npos)
            return target;
        return from.substr(0, from.rfind('/') + 1) + target;
    }

private:
    IncludesOf m_includesOf;
    std::map<std::string, std::set<std::string>> m_reached;
};

// Every include of the files that reaches a room that the file's own room does not stand on, as
// "tests/flash/x_test.cpp includes tests/support/y.h, which reaches change".
std::vector<std::string> includesAboveTheirRoom(const std::vector<std::string>& files,
                                                const IncludesOf& includesOf) {
    Reach reach(includesOf);
    std::vector<std::string> refused;
    for (const std::string& file : files) {
        const std::optional<std::set<std::string>> allowed = allowedFor(file);
        if (!allowed)
            continue;
        for (const std::string& target : includesOf(file)) {
            std::string above;
            for (const std::string& reached : reach.ofTarget(Reach::pathOf(file, target)))
                if (!allowed->count(reached))
                    above += (above.empty() ? "" : ", ") + reached;
            if (!above.empty())
                refused.push_back(file + " includes " + target + ", which reaches " + above);
        }
    }
    return refused;
}

// The first cycle found, as the units along it, or nothing.
std::vector<std::string> findCycle(const std::map<std::string, std::set<std::string>>& graph) {
    std::map<std::string, int> state; // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    // Walks depth first and returns true as soon as a cycle is stored, leaving the path as it
    // stood; the callers then stop at once.
    std::function<bool(const std::string&)> visit = [&](const std::string& unit) {
        state[unit] = 1;
        path.push_back(unit);
        const auto edges = graph.find(unit);
        if (edges != graph.end())
            for (const std::string& next : edges->second) {
                if (state[next] == 1) {
                    // Units on the path before the repeated one only lead to the cycle and are
                    // dropped: a path of a, b, c with an edge back to b gives b, c, b.
                    cycle.assign(std::find(path.begin(), path.end(), next), path.end());
                    cycle.push_back(next);
                    return true;
                }
                if (state[next] == 0 && visit(next))
                    return true;
            }
        path.pop_back();
        // A done unit leads to no cycle, so another way to it needs no second walk.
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
    // An empty graph has no cycle and would pass, so the size is checked first.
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

TEST(IncludeGraph, TheCheckRefusesATestThatReachesARoomAboveItsOwn) {
    const std::map<std::string, std::vector<std::string>> tree{
        {"tests/flash/a_test.cpp", {"flash/full_flash.h", "tests/support/files.h"}},
        {"tests/flash/b_test.cpp", {"change/journal.h"}},
        {"tests/flash/c_test.cpp", {"tests/support/helper.h"}},
        {"tests/flash/d_test.cpp", {"neighbour.h"}},
        {"tests/flash/neighbour.h", {"tests/skins/cases.h"}},
        {"tests/cli/e_test.cpp", {"tests/skins/cases.h", "tests/support/helper.h"}},
        {"tests/app/f_test.cpp", {"tests/cli/g.h"}},
        {"tests/support/files.h", {"base/error.h"}},
        {"tests/support/helper.h", {"tests/support/files.h", "change/journal.h"}},
        {"tests/skins/cases.h", {"base/error.h"}},
        {"tests/layering/up_a_layer.cpp", {"app/unit1.h"}},
        {"flash/full_flash.h", {"base/error.h"}},
        {"flash/full_flash.cpp", {"change/journal.h"}},
    };
    std::vector<std::string> files;
    for (const auto& [file, targets] : tree)
        files.push_back(file);
    const IncludesOf includesOf = [&](const std::string& file) {
        const auto found = tree.find(file);
        return found == tree.end() ? std::vector<std::string>{} : found->second;
    };
    const std::vector<std::string> expected{
        "flash/full_flash.cpp includes change/journal.h, which reaches change",
        "tests/app/f_test.cpp includes tests/cli/g.h, which reaches cli",
        "tests/flash/b_test.cpp includes change/journal.h, which reaches change",
        "tests/flash/c_test.cpp includes tests/support/helper.h, which reaches change",
        "tests/flash/d_test.cpp includes neighbour.h, which reaches skins",
        "tests/flash/neighbour.h includes tests/skins/cases.h, which reaches skins",
    };
    EXPECT_EQ(includesAboveTheirRoom(files, includesOf), expected);
}

// The rooms hold for the tests as for the product: a test reaches, through the headers of the tests too,
// only the room it tests and the rooms beneath, whatever its executable happens to link.
TEST(IncludeGraph, EveryFileIncludesOnlyItsRoomAndTheRoomsBeneath) {
    std::vector<std::string> rooms = kProductRooms;
    rooms.push_back("tests");
    const std::vector<std::string> files = sourcesOf(X35_SOURCE_DIR, rooms);
    ASSERT_GT(files.size(), 100u) << "the source tree was not found at " << X35_SOURCE_DIR;
    const IncludesOf includesOf = [](const std::string& file) {
        return includesIn(fs::path(X35_SOURCE_DIR) / file);
    };
    for (const std::string& refused : includesAboveTheirRoom(files, includesOf))
        ADD_FAILURE() << refused;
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
