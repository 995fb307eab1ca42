#include "tests/support/power_loss_sweep.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "change/write_session.h"
#include "change/journal.h"
#include "change/journal_file.h"
#include "change/journal_format.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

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

// Where in a run the folder is checked: laid after a loss during the command (or left by a command that
// failed), then after the dump was opened for writing; or once the command had returned, when all it did
// must be kept.
enum class Stage { Interrupted, Settled, Finished };

// What a journal says: each record's number, command, hashes of the dump and ranges, and with states
// its state. Not its time, which each run of a command gives anew. None for a journal that does not read
// back whole.
using RecordKey = std::tuple<uint64_t, std::string, Hash128, Hash128, std::vector<uint64_t>, int>;
std::optional<std::vector<RecordKey>> recordsOf(const Bytes& journal, uint64_t dumpSize, bool withStates) {
    const ParsedJournal parsed = parseJournal(journal, dumpSize);
    if (parsed.status != ParsedJournal::Status::Ok || parsed.tornTail)
        return std::nullopt;
    std::vector<RecordKey> keys;
    for (const JournalRecord& r : parsed.records) {
        std::vector<uint64_t> ranges;
        for (const JournalRecord::Range& range : r.ranges)
            ranges.push_back(range.offset);
        keys.emplace_back(r.number, r.command, r.before, r.after, ranges, withStates ? int(r.state) : -1);
    }
    return keys;
}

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
        m_keepsJournal = command.keepsJournal;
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
            } else if (isJournal(name) && journalIsOutput()) {
                if (const std::string wrong = journalProblem(stage, bytes); !wrong.empty())
                    found.push_back(wrong);
            } else if (isJournal(name) || isSetAside(name)) {
                // The journal, or one set aside: what it holds is the journal's own business, unless the
                // command is the one that rewrites it.
                if (isSetAside(name) && (journalIsOutput() || m_keepsJournal))
                    found.push_back("the journal was set aside as " + name);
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
            if (!now.count(name) && !isSetAside(name) && (!isJournal(name) || journalIsOutput()))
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
            WriteSession session(m_folder + "/" + m_dump);
            session.history();
        } catch (const Error& e) {
            return std::string("opening the dump for writing failed: ") + e.what();
        }
        return {};
    }

    bool writesDump() const { return !m_dump.empty(); }

private:
    bool isJournal(const std::string& name) const { return !m_journal.empty() && name == m_journal; }
    bool isSetAside(const std::string& name) const {
        return !m_journal.empty() && name != m_journal && name.starts_with(m_journal);
    }
    bool journalIsOutput() const { return m_outputs.count(m_journal) > 0; }

    // A journal the command rewrites is the old one or the new one; their records' states are recovery's
    // to settle. Once the command has returned it is the new one, states and all.
    std::string journalProblem(Stage stage, const Bytes& bytes) const {
        const uint64_t dumpSize = m_before.at(m_dump).size();
        const bool withStates = stage == Stage::Finished;
        const std::optional<std::vector<RecordKey>> records = recordsOf(bytes, dumpSize, withStates);
        const bool isNew = records && records == recordsOf(m_after.at(m_journal), dumpSize, withStates);
        if (stage == Stage::Finished)
            return isNew ? std::string() : "the command had finished, but the journal is not the new one";
        if (isNew || (records && m_before.count(m_journal) &&
                      records == recordsOf(m_before.at(m_journal), dumpSize, false)))
            return {};
        return std::string(stage == Stage::Settled ? "after reopening the dump, " : "") +
               "the journal is neither the old one nor the new one (" + std::to_string(bytes.size()) +
               " bytes" + (records ? ", " + std::to_string(records->size()) + " records" : ", not whole") +
               ")";
    }

    bool isOneOf(const std::string& name, const Bytes& bytes) const {
        return (m_before.count(name) && m_before.at(name) == bytes) ||
               (m_after.count(name) && m_after.at(name) == bytes);
    }

    bool hasUnsettledRecord(uint64_t dumpSize) const {
        try {
            const std::optional<ParsedJournal> j =
                readJournal(m_folder + "/" + m_journal, dumpSize, RecordBytes::WithRanges);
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
    bool m_keepsJournal = false;
};

// Where the power goes: the nth call that matches, or (without a match) once the command has returned; or,
// with failRead, the nth read of the folder's files, which fails with EIO instead.
struct Point {
    std::optional<CallMatch> match;
    size_t nth = 0;
    bool failRead = false;
    std::string which; // of a read: "the first of 3 reads from one place"
};

struct Run {
    bool failed = false; // the command threw
    std::string how;
};

Run runOnce(const SweepCommand& command, FaultCalls& calls) {
    try {
        const ScopedFileCalls installed(calls);
        command.run();
    } catch (const PowerLoss& loss) {
        return {true, "the power lost at " + describe(calls.record().at(loss.call))};
    } catch (const std::exception& e) {
        return {true, std::string("the command failed (") + e.what() + ")"};
    }
    return {false, "the command finished"};
}

const CallMatch kReads({CallKind::Pread, CallKind::Read}, {}, true);

// Each place that reads the folder's files, at its first, middle and last read, counted among all reads
// of the folder's files in the run recorded.
std::vector<Point> readPoints(const std::vector<FileCall>& record) {
    std::map<uint64_t, std::vector<size_t>> readsOfSite;
    size_t n = 0;
    for (const FileCall& c : record)
        if (!c.afterLoss && kReads.matches(c))
            readsOfSite[c.site].push_back(n++);
    std::vector<Point> points;
    for (const auto& [site, reads] : readsOfSite) {
        const std::set<size_t> picked = {0, reads.size() / 2, reads.size() - 1};
        for (const size_t i : picked) {
            const char* which = i == 0 ? "first" : i + 1 == reads.size() ? "last" : "middle";
            points.push_back({kReads, reads[i], true,
                              std::string("the ") + which + " of " + std::to_string(reads.size()) +
                                  (reads.size() == 1 ? " read" : " reads") + " from one place"});
        }
    }
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.nth < b.nth; });
    return points;
}

// The nth read of the folder's files in a run, if it was made.
const FileCall* nthRead(const std::vector<FileCall>& record, size_t nth) {
    for (const FileCall& c : record)
        if (!c.afterLoss && kReads.matches(c) && nth-- == 0)
            return &c;
    return nullptr;
}

void checkRun(const Oracle& oracle, Stage stage, const std::string& at, SweepResult& result) {
    for (const std::string& p : oracle.problems(stage))
        result.broken.push_back(at + p);
    if (!oracle.writesDump())
        return;
    if (const std::string failed = oracle.settle(); !failed.empty())
        result.broken.push_back(at + failed);
    for (const std::string& p : oracle.problems(Stage::Settled))
        result.broken.push_back(at + p);
}

} // namespace

SweepResult sweepPowerLosses(const std::string& folder, const SweepCommand& command,
                             const SweepOptions& options) {
    SweepResult result;
    const Files before = filesIn(folder);
    const CallMatch syncs(kSyncCalls, {}, true);
    const CallMatch changes(kChangeCalls, {}, true);
    std::vector<Point> points;
    std::vector<Point> reads;
    {
        FaultCalls calls(folder);
        if (const Run run = runOnce(command, calls); calls.lost() || run.failed) {
            result.broken.push_back(command.name + " on a disk that does not fail: " + run.how);
            layFiles(folder, before);
            return result;
        }
        for (size_t i = 0; i < calls.count(syncs); ++i)
            points.push_back({syncs, i, false, {}});
        for (size_t i = 0; options.atChanges && i < calls.count(changes); ++i)
            points.push_back({changes, i, false, {}});
        points.push_back({});
        if (options.atReads)
            reads = readPoints(calls.record());
    }
    const Oracle oracle(folder, command, before, filesIn(folder));
    result.points = points.size();
    result.readPoints = reads.size();

    for (const Point& point : points) {
        for (const Tear tear : options.tears) {
            layFiles(folder, before);
            ++result.runs;
            FaultCalls calls(folder);
            if (point.match)
                calls.loseAt(*point.match, point.nth);
            const Run run = runOnce(command, calls);
            const std::string at = command.name + ", " + run.how + ", " + tearName(tear) + ": ";
            if (point.match.has_value() != calls.lost()) {
                result.broken.push_back(at + "the run did not go as the first one did");
                continue;
            }
            calls.layDiskState(tear);
            checkRun(oracle, point.match ? Stage::Interrupted : Stage::Finished, at, result);
        }
    }
    for (const Point& point : reads) {
        layFiles(folder, before);
        ++result.runs;
        FaultCalls calls(folder);
        calls.fail(*point.match, point.nth, EIO);
        const Run run = runOnce(command, calls);
        const FileCall* failed = nthRead(calls.record(), point.nth);
        const std::string at = command.name + ", EIO at " +
                               (failed ? describe(*failed) : "read " + std::to_string(point.nth)) + " (" +
                               point.which + "), " + run.how + ": ";
        if (!failed || failed->error != EIO) {
            result.broken.push_back(at + "the run did not go as the first one did");
            continue;
        }
        checkRun(oracle, run.failed ? Stage::Interrupted : Stage::Finished, at, result);
    }
    layFiles(folder, before);
    return result;
}

} // namespace x35::test
