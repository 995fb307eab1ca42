#include "tests/support/power_loss_sweep.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "change/journal_file.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace x35::test {

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

Files filesIn(const std::string& folder) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

void layFiles(const std::string& folder, const Files& files) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() || entry.is_symlink())
            std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : files)
        writeFile(folder + "/" + name, bytes);
}

std::string baseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// How far a file is from a state: "17 bytes differ, the first at 0xA0010", or the lengths.
std::string distance(const Bytes& now, const Bytes& state) {
    if (now.size() != state.size())
        return std::to_string(now.size()) + " bytes instead of " + std::to_string(state.size());
    size_t count = 0;
    size_t first = 0;
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] != state[i] && count++ == 0)
            first = i;
    return std::to_string(count) + " bytes differ, the first at " + offsetText(first);
}

// Where in a run the folder is checked: laid after a loss during the command, then after the dump was
// opened for writing; or laid after a loss once the command had returned, when all it did must be kept.
enum class Stage { Lost, Settled, Finished };

class Oracle {
public:
    Oracle(const std::string& folder, const SweepCommand& command, Files before, Files after)
        : m_folder(folder), m_before(std::move(before)), m_after(std::move(after)) {
        if (!command.dump.empty()) {
            m_dump = baseName(command.dump);
            m_journal = baseName(journalPathOf(command.dump));
        }
        for (const std::string& output : command.outputs)
            m_outputs.insert(baseName(output));
    }

    // What the folder breaks of the promise now, at this stage of a run.
    std::vector<std::string> problems(Stage stage) const {
        const Files now = filesIn(m_folder);
        std::vector<std::string> found;
        for (const auto& [name, bytes] : now) {
            if (name == m_dump) {
                if (stage == Stage::Finished && bytes != m_after.at(name))
                    found.push_back("the command had finished, but the dump is not as after it (" +
                                    distance(bytes, m_after.at(name)) + ")");
                else if (!isOneOf(name, bytes) &&
                         (stage == Stage::Settled || !hasUnsettledRecord(bytes.size())))
                    found.push_back(std::string(stage == Stage::Settled ? "after reopening it, " : "") +
                                    "the dump is neither as before (" + distance(bytes, m_before.at(name)) +
                                    ") nor as after (" + distance(bytes, m_after.at(name)) + ")" +
                                    (stage == Stage::Settled
                                         ? ""
                                         : ", and no unsettled record of its journal accounts for it"));
            } else if (!m_journal.empty() && name.starts_with(m_journal)) {
                // The journal, or one set aside: what it holds is the journal's own business.
            } else if (m_outputs.count(name)) {
                if (stage == Stage::Finished && (!m_after.count(name) || m_after.at(name) != bytes))
                    found.push_back("the command had finished, but " + name + " is not the new file (" +
                                    std::to_string(bytes.size()) + " bytes)");
                else if (!isOneOf(name, bytes))
                    found.push_back(name + " is neither the old file nor the new one (" +
                                    std::to_string(bytes.size()) + " bytes)");
            } else if (!m_before.count(name)) {
                found.push_back(name + " appeared (" + std::to_string(bytes.size()) + " bytes)");
            } else if (bytes != m_before.at(name)) {
                found.push_back(name + " changed (" + distance(bytes, m_before.at(name)) + ")");
            }
        }
        for (const auto& [name, bytes] : m_before)
            if (!now.count(name) && (m_journal.empty() || !name.starts_with(m_journal)))
                found.push_back(name + " disappeared");
        if (stage == Stage::Finished)
            for (const auto& [name, bytes] : m_after)
                if (m_outputs.count(name) && !now.count(name))
                    found.push_back("the command had finished, but " + name + " is missing");
        return found;
    }

    // Opening the dump for writing puts right what the journal says was interrupted; it must not fail, and
    // the journal must be readable afterwards, or every later command would stop at it.
    std::string settle() const {
        try {
            FullFlash flash(m_folder + "/" + m_dump);
            Journal(flash).recover();
            Journal(flash).history();
        } catch (const Error& e) {
            return std::string("opening the dump for writing failed: ") + e.what();
        }
        return {};
    }

    bool writesDump() const { return !m_dump.empty(); }

private:
    bool isOneOf(const std::string& name, const Bytes& bytes) const {
        return (m_before.count(name) && m_before.at(name) == bytes) ||
               (m_after.count(name) && m_after.at(name) == bytes);
    }

    bool hasUnsettledRecord(uint64_t dumpSize) const {
        try {
            const std::optional<ParsedJournal> j = readJournal(m_folder + "/" + m_journal, dumpSize, true);
            return j && j->status == ParsedJournal::Status::Ok &&
                   std::any_of(j->records.begin(), j->records.end(),
                               [](const JournalRecord& r) { return !isSettled(r.state); });
        } catch (const Error&) {
            return false;
        }
    }

    std::string m_folder;
    Files m_before;
    Files m_after;
    std::string m_dump;
    std::string m_journal;
    std::set<std::string> m_outputs;
};

// Where the power goes: the nth call that matches, or (without a match) once the command has returned.
struct Point {
    std::optional<CallMatch> match;
    size_t nth = 0;
};

std::string runOnce(const SweepCommand& command, FaultCalls& calls) {
    try {
        const ScopedFileCalls installed(calls);
        command.run();
    } catch (const PowerLoss& loss) {
        return "the power lost at " + describe(calls.record().at(loss.call));
    } catch (const std::exception& e) {
        return std::string("the command failed (") + e.what() + ")";
    }
    return "the power lost once the command had returned";
}

} // namespace

SweepResult sweepPowerLosses(const std::string& folder, const SweepCommand& command,
                             const SweepOptions& options) {
    SweepResult result;
    const Files before = filesIn(folder);
    const CallMatch syncs(kSyncCalls, {}, true);
    const CallMatch changes(kChangeCalls, {}, true);
    std::vector<Point> points;
    {
        FaultCalls calls(folder);
        if (const std::string how = runOnce(command, calls);
            calls.lost() || how.starts_with("the command failed")) {
            result.broken.push_back(command.name + " on a disk that does not fail: " + how);
            layFiles(folder, before);
            return result;
        }
        for (size_t i = 0; i < calls.count(syncs); ++i)
            points.push_back({syncs, i});
        for (size_t i = 0; options.atChanges && i < calls.count(changes); ++i)
            points.push_back({changes, i});
        points.push_back({});
    }
    const Oracle oracle(folder, command, before, filesIn(folder));
    result.points = points.size();

    for (const Point& point : points) {
        for (const Tear tear : options.tears) {
            layFiles(folder, before);
            ++result.runs;
            FaultCalls calls(folder);
            if (point.match)
                calls.loseAt(*point.match, point.nth);
            const std::string how = runOnce(command, calls);
            const std::string at = command.name + ", " + how + ", " + tearName(tear) + ": ";
            if (point.match.has_value() != calls.lost()) {
                result.broken.push_back(at + "the run did not go as the first one did");
                continue;
            }
            calls.layDiskState(tear);
            for (const std::string& p : oracle.problems(point.match ? Stage::Lost : Stage::Finished))
                result.broken.push_back(at + p);
            if (!oracle.writesDump())
                continue;
            if (const std::string failed = oracle.settle(); !failed.empty())
                result.broken.push_back(at + failed);
            for (const std::string& p : oracle.problems(Stage::Settled))
                result.broken.push_back(at + p);
        }
    }
    layFiles(folder, before);
    return result;
}

} // namespace x35::test
