/*
 * Makes changes to a dump that can be taken back. A record with the old and new bytes goes into
 * the journal as Pending before the dump is touched; once the dump is written and synced it is
 * marked Committed, or RolledBack after the old bytes are restored. Hashes of the whole dump
 * before and after each change tell whether the journal still describes the file. A
 * JournaledCommit points at the dump it was begun on, so the dump must outlive it.
 */
#include "flash/journal.h"

#include "flash/error.h"
#include "flash/hex_text.h"
#include "flash/journal_file.h"
#include "flash/journal_place.h"
#include "flash/journal_steps.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace x35 {

std::string changeTime(const JournalChange& change, bool withDate) {
    const std::time_t t = static_cast<std::time_t>(change.time);
    std::tm local{};
    char text[32] = "";
    // A time that cannot be converted leaves text empty, so the label then ends after its comma.
    if (::localtime_r(&t, &local))
        std::strftime(text, sizeof text, withDate ? "%Y-%m-%d %H:%M" : "%H:%M", &local);
    return text;
}

std::string changeLabel(const JournalChange& change, bool withDate) {
    return change.command + ", " + changeTime(change, withDate);
}

namespace journal_detail {

JournalChange changeOf(const JournalRecord& r) {
    return {r.number, r.time, r.command, r.pictures(), r.writesCrc(), r.byteCount(), r.state};
}

// exists says only that a journal was read; it is also true for a damaged or foreign one, so
// callers check the status too.
LoadedJournal loadJournal(const std::string& path, uint64_t dumpSize, bool withRanges) {
    LoadedJournal j;
    std::optional<ParsedJournal> parsed = readJournal(path, dumpSize, withRanges);
    if (!parsed)
        return j;
    j.exists = true;
    j.parsed = std::move(*parsed);
    return j;
}

std::string setAsideSuffix(ParsedJournal::Status status) {
    return status == ParsedJournal::Status::Damaged ? ".damaged" : ".foreign";
}

// The result points into records and is valid only until the vector changes.
const JournalRecord* unsettledRecord(const std::vector<JournalRecord>& records) {
    for (const JournalRecord& r : records)
        if (!isSettled(r.state))
            return &r;
    return nullptr;
}

// Gives the hash the dump should have now. With change 1 Committed and 2 and 3 Undone, it is the
// before hash of 2.
std::optional<Hash128> expectedState(const std::vector<JournalRecord>& records) {
    // Undone changes sit above the committed ones; the oldest of them is where the dump stands.
    for (const JournalRecord& r : records)
        if (r.state == RecordState::Undone)
            return r.before;
    // Rolled-back records are passed over here, because they left the dump as the last committed
    // change made it.
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (r->state == RecordState::Committed)
            return r->after;
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (r->state == RecordState::RolledBack)
            return r->before;
    // Without a hash to go by, begin skips its comparison and accepts the dump as it is.
    return std::nullopt;
}

std::vector<uint8_t> readWholeDump(const FullFlash& dump) {
    return dump.read(0, dump.size());
}

// Old bytes go back in reverse because ranges may overlap, and begin saves each range's old bytes
// with the earlier ranges already applied. If a byte 10 becomes 20 and then 30, the saved values
// are 10 and 20; going backwards ends at 10, going forwards would end at 20.
void writeBytes(FullFlash& dump, const JournalRecord& record, bool oldBytes) {
    if (oldBytes) {
        for (auto r = record.ranges.rbegin(); r != record.ranges.rend(); ++r)
            dump.write(r->offset, r->oldBytes);
    } else {
        for (const JournalRecord::Range& r : record.ranges)
            dump.write(r.offset, r.newBytes);
    }
    // The bytes must reach the disk before a caller changes the record's state, or the journal
    // could claim more than the dump holds.
    dump.sync();
}

} // namespace journal_detail

using namespace journal_detail;

JournaledCommit::JournaledCommit(FullFlash& dump, std::string journalPath, JournalRecord record,
                                 std::string notice)
    : m_dump(&dump), m_path(std::move(journalPath)), m_record(std::move(record)),
      m_notice(std::move(notice)) {}

void JournaledCommit::markCommitted() {
    writeRecordState(m_path, m_record.fileOffset, RecordState::Committed);
}

// The state changes last: if writing the old bytes throws, the record keeps the state it had.
void JournaledCommit::rollBack() {
    writeBytes(*m_dump, m_record, true);
    writeRecordState(m_path, m_record.fileOffset, RecordState::RolledBack);
}

Journal::Journal(FullFlash& dump) : Journal(dump, locateJournal(dump).path) {}

Journal::Journal(FullFlash& dump, std::string path) : m_dump(dump), m_path(std::move(path)) {}

std::vector<JournalChange> Journal::history() const {
    // A missing journal gives an empty history, while one that cannot be used throws.
    const LoadedJournal j = loadJournal(m_path, m_dump.size(), true);
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        throw Error("The journal " + quoted(m_path) + " " + j.parsed.problem + ".");
    std::vector<JournalChange> changes;
    for (auto r = j.parsed.records.rbegin(); r != j.parsed.records.rend(); ++r)
        changes.push_back(changeOf(*r));
    return changes;
}

namespace {

// How many of the oldest records to drop so that, with the new record, the journal keeps at most
// kJournalMaxChanges changes in at most kJournalMaxBytes.
size_t oldestBeyondBounds(const std::vector<JournalRecord>& records, uint64_t newRecordSize) {
    uint64_t bytes = kJournalHeaderSize + newRecordSize;
    for (const JournalRecord& r : records)
        bytes += r.encodedSize;
    size_t drop = 0;
    // The 1 counts the new record: with the maximum number already kept, one is dropped. The loop
    // stops when no old records remain, so a new record larger than the byte bound is still
    // stored.
    while (drop < records.size() &&
           (records.size() - drop + 1 > kJournalMaxChanges || bytes > kJournalMaxBytes)) {
        bytes -= records[drop].encodedSize;
        ++drop;
    }
    return drop;
}

// Sets a journal that cannot serve aside, for a change that begins a new one, and says so.
std::string setAsideForANewOne(const std::string& path, const std::string& suffix, const std::string& why) {
    const std::string aside = setJournalAside(path, suffix);
    return "The journal " + quoted(path) + " " + why + "; it was set aside as " + quoted(aside) +
           " and a new one begun.";
}

std::string refusal(const FullFlash& dump, const std::string& why) {
    return "Refused to change " + quoted(dump.path()) + ": " + why + "; nothing was written.";
}

// Adds the new record to the journal within its bounds. A new change makes the undone ones unreachable,
// as in an editor. Usually the record is appended and the oldest are dropped by moving the header's
// start past them; the file is rewritten whole only when records go from its middle, or when it would
// grow past the bound.
void store(const std::string& path, LoadedJournal& j, JournalRecord& record, std::span<const uint8_t> encoded,
           uint64_t dumpSize, std::string& notice) {
    // Undone records go first, so that they do not push older changes out of the bounds.
    const auto pruned = [&](std::vector<JournalRecord>& records, size_t& drop) {
        const bool undone =
            std::erase_if(records, [](const JournalRecord& r) { return r.state == RecordState::Undone; }) > 0;
        drop = oldestBeyondBounds(records, encoded.size());
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(drop));
        return undone;
    };
    std::vector<JournalRecord>& records = j.parsed.records;
    size_t drop = 0;
    const bool undoneDropped = pruned(records, drop);
    // validLength is a position in the file and still counts records that the header's start has
    // moved past, so a rewrite can be due even when the kept records would fit.
    if (j.exists && !undoneDropped && j.parsed.validLength + encoded.size() <= kJournalMaxBytes) {
        record.fileOffset = j.parsed.validLength;
        appendToJournal(path, record.fileOffset, encoded);
        // The start moves only after the append, since it may point at the new record itself when
        // all older ones are dropped.
        if (drop > 0)
            writeJournalStart(path, records.empty() ? record.fileOffset : records.front().fileOffset);
        return;
    }
    // A rewrite carries the kept records' bytes over, so they are read whole now.
    if (j.exists && !j.parsed.withRanges) {
        j = loadJournal(path, dumpSize, true);
        if (j.parsed.status != ParsedJournal::Status::Ok) {
            notice = setAsideForANewOne(path, setAsideSuffix(j.parsed.status), j.parsed.problem);
            j.parsed.records.clear();
        }
        // The reload brought the undone and dropped records back, so they are pruned again.
        pruned(j.parsed.records, drop);
    }
    std::vector<uint8_t> whole = encodeJournalHeader(dumpSize);
    for (const JournalRecord& kept : j.parsed.records) {
        const std::vector<uint8_t> bytes = encodeRecord(kept);
        whole.insert(whole.end(), bytes.begin(), bytes.end());
    }
    // The commit later updates the state at this offset, so it must be the record's place in the
    // rewritten file.
    record.fileOffset = whole.size();
    whole.insert(whole.end(), encoded.begin(), encoded.end());
    replaceJournalFile(path, whole);
}
} // namespace

JournaledCommit Journal::begin(const std::string& command, std::span<const JournalRange> ranges) {
    // All ranges are checked before the journal is touched, so a change that cannot be written
    // whole leaves no record behind.
    for (const JournalRange& r : ranges)
        m_dump.checkWritable(r.offset, r.bytes.size());
    // This one copy gives the before hash and the old bytes, then takes the new bytes to give the
    // after hash.
    std::vector<uint8_t> image = readWholeDump(m_dump);

    // States, hashes and sizes are enough here; store loads the ranges itself if it has to rewrite
    // the file.
    LoadedJournal j = loadJournal(m_path, image.size(), false);
    std::vector<JournalRecord>& records = j.parsed.records;
    std::string notice;
    const auto setAside = [&](const std::string& suffix, const std::string& why) {
        notice = setAsideForANewOne(m_path, suffix, why);
        records.clear();
        // Clearing exists makes store write a new file instead of appending, and the emptied
        // records restart the numbering at 1.
        j.exists = false;
    };
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        setAside(setAsideSuffix(j.parsed.status), j.parsed.problem);
    // This comes before the hash comparison, because an interrupted change may have left the dump
    // partly old and partly new, matching neither of its hashes.
    if (const JournalRecord* r = unsettledRecord(records))
        throw Error(refusal(m_dump, "its last change (" + operationLabel(*r) +
                                        ") was interrupted and has not been put right yet"));

    JournalRecord record;
    record.before = hashBytes(image);
    if (j.exists) {
        const std::optional<Hash128> expected = expectedState(records);
        if (expected && *expected != record.before)
            setAside(".foreign", "does not describe this flash as it is now (another program changed it, or "
                                 "another file was copied over it)");
    }
    record.state = RecordState::Pending;
    // Undone records are still in the list here, so their numbers are not reused: after 1
    // Committed and 2 and 3 Undone, the new change is number 4.
    record.number = records.empty() ? 1 : records.back().number + 1;
    record.time = static_cast<int64_t>(std::time(nullptr));
    record.command = command;
    for (const JournalRange& r : ranges) {
        const auto at = image.begin() + static_cast<std::ptrdiff_t>(r.offset);
        record.ranges.push_back({r.offset, r.picture,
                                 std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(r.bytes.size())),
                                 r.bytes});
        // Must follow the saving of the old bytes above; a later overlapping range then saves what
        // this one wrote.
        std::copy(r.bytes.begin(), r.bytes.end(), at);
    }
    record.after = hashBytes(image);

    std::vector<uint8_t> encoded = encodeRecord(record);
    if (encoded.size() > UINT32_MAX)
        throw Error(refusal(m_dump, "the change is too large for its journal"));
    record.encodedSize = encoded.size();
    try {
        // Also sets the record's fileOffset, which the returned commit needs. The dump is still
        // untouched, so a failure here can be reported as a plain refusal.
        store(m_path, j, record, encoded, image.size(), notice);
    } catch (const Error& e) {
        throw Error(refusal(m_dump, std::string("its journal could not be written (") + e.what() + ")"));
    }
    return JournaledCommit(m_dump, m_path, std::move(record), std::move(notice));
}

void journaledWrite(FullFlash& dump, const std::string& command, std::span<const JournalRange> ranges) {
    JournaledCommit commit = Journal(dump).begin(command, ranges);
    try {
        for (const JournalRange& r : ranges)
            dump.write(r.offset, r.bytes);
        dump.sync();
    } catch (const Error& e) {
        try {
            // Restores every range, including those not reached; for these the old bytes are what
            // the dump already holds.
            commit.rollBack();
        } catch (const Error& again) {
            throw Error(std::string(e.what()) + " Writing the old bytes back failed too (" + again.what() +
                        "); the next command that opens the flash puts it back.");
        }
        throw;
    }
    // Stands outside the try block, so a failure to mark the record does not undo a dump that is
    // already written and synced.
    commit.markCommitted();
}

} // namespace x35
