#include "change/journal.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/text_escape.h"
#include "change/journal_detail.h"
#include "change/journal_file.h"
#include "change/journal_place.h"
#include "change/write_plan.h"
#include "change/write_proof.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>

namespace x35 {

using namespace journal_detail;

JournaledCommit::JournaledCommit(FullFlash& dump, std::string journalPath, JournalRecord record,
                                 std::string notice)
    : m_dump(&dump), m_path(std::move(journalPath)), m_record(std::move(record)),
      m_notice(std::move(notice)) {}

JournaledCommit JournaledCommit::step(FullFlash& dump, std::string journalPath, JournalRecord record,
                                      StepDirection direction) {
    writeRecordState(journalPath, record.fileOffset,
                     direction == StepDirection::Back ? RecordState::Undoing : RecordState::Redoing);
    JournaledCommit commit(dump, std::move(journalPath), std::move(record), {});
    commit.m_step = direction;
    return commit;
}

void JournaledCommit::markCommitted() {
    const bool undone = m_step == StepDirection::Back;
    writeRecordState(m_path, m_record.fileOffset, undone ? RecordState::Undone : RecordState::Committed);
}

void JournaledCommit::rollBack() {
    if (!m_step) {
        RecordWrite how;
        commitRecordBytes(*m_dump, m_record, ChangeSide::Before, how);
        writeRecordState(m_path, m_record.fileOffset, RecordState::RolledBack);
        return;
    }
    // A step goes back to the side it started from; its record says that side again only when the dump is
    // there, else it stays in flight and the next opening for writing settles it.
    const bool back = *m_step == StepDirection::Back;
    const ChangeSide start = back ? ChangeSide::After : ChangeSide::Before;
    RecordWrite how;
    commitRecordBytes(*m_dump, m_record, start, how);
    if (hashBytes(readWholeDump(*m_dump)) != hashOf(m_record, start))
        throw Error("the flash is not in the state it was in before the " + std::string(back ? "undo" : "redo") +
                        " after its bytes were written back",
                    ErrorKind::Failed);
    writeRecordState(m_path, m_record.fileOffset, back ? RecordState::Committed : RecordState::Undone);
}

Journal::Journal(const FullFlash& dump) : Journal(dump, locateJournal(dump).path) {}

Journal::Journal(const FullFlash& dump, std::string path) : m_dump(dump), m_path(std::move(path)) {}

Journal Journal::withPen(FullFlash& dump, std::string path) {
    Journal journal(dump, std::move(path));
    journal.m_pen = &dump;
    return journal;
}

FullFlash& Journal::pen() const {
    // A friend's mistake, never the user's: a journal opened to read was asked to write.
    if (m_pen == nullptr)
        throw Error("the journal of " + quoted(m_dump.path()) + " was opened to read only; nothing was written",
                    ErrorKind::Failed);
    return *m_pen;
}

std::vector<JournalChange> Journal::history() const {
    const LoadedJournal j = loadJournal(m_dump, m_path, RecordBytes::WithRanges);
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        throw Error(untrustedNotice(m_path, j.parsed.problem));
    std::vector<JournalChange> changes;
    for (auto r = j.parsed.records.rbegin(); r != j.parsed.records.rend(); ++r)
        changes.push_back(changeOf(*r));
    return changes;
}

namespace {

// Whether the journal, with the new record, would hold more than kJournalMaxChanges changes or
// kJournalMaxBytes bytes were none of its records dropped.
bool beyondBounds(const LoadedJournal& j, uint64_t newRecordSize) {
    return j.parsed.records.size() + 1 > kJournalMaxChanges ||
           j.parsed.validLength + newRecordSize > kJournalMaxBytes;
}

// How many of the oldest records to drop so that, with the new record, the journal keeps at most
// kJournalMaxChanges changes in at most kJournalMaxBytes, the original included; the bytes the dropped
// changes first wrote are folded into original, and folded says whether it took any.
// readWhole, when given, is asked for each committed record before it is folded: the journal may have
// been read heads only.
size_t dropBeyondBounds(std::vector<JournalRecord>& records, JournalOriginal& original, uint64_t newRecordSize,
                        bool& folded, const std::function<void(JournalRecord&)>& readWhole = {}) {
    uint64_t bytes = kJournalHeaderSize + newRecordSize;
    for (const JournalRecord& r : records)
        bytes += r.encodedSize;
    size_t drop = 0;
    folded = false;
    while (drop < records.size() && (records.size() - drop + 1 > kJournalMaxChanges ||
                                     bytes + original.encodedSize() > kJournalMaxBytes)) {
        // A change rolled back never reached the dump, so its old bytes are nobody's original.
        if (records[drop].state == RecordState::Committed) {
            if (readWhole)
                readWhole(records[drop]);
            folded = foldIntoOriginal(original, records[drop]) || folded;
        }
        bytes -= records[drop].encodedSize;
        ++drop;
    }
    return drop;
}

std::string refusal(const FullFlash& dump, const std::string& why) {
    return "Refused to change " + quoted(dump.path()) + ": " + why + "; nothing was written.";
}

// Whether the new record goes at the end of the journal as it is. A new change makes the undone ones
// unreachable, as in an editor, and they sit in its middle once a change is above them; a journal of an
// older format is rewritten in this one; otherwise the record is appended unless the file would grow past
// the bound.
bool appends(const LoadedJournal& j, uint64_t newRecordSize) {
    return j.exists && j.parsed.version == kJournalFormatVersion &&
           std::none_of(j.parsed.records.begin(), j.parsed.records.end(),
                        [](const JournalRecord& r) { return r.state == RecordState::Undone; }) &&
           j.parsed.validLength + newRecordSize <= kJournalMaxBytes;
}

// What store() needs of a journal read heads only, read now instead of every record whole: the original,
// the changes it drops at the bound (to fold them into the original) and, when the file is rewritten
// whole, every record checked against its checksum, since a rewrite copies the records as they lie. At
// the bound this is asked of every change, and the records hold megabytes of old changes. Whether store()
// will rewrite the file; none when a part no longer checks out, or for a journal of an older format,
// whose records are encoded anew: it is then read whole, and judged, as it is.
std::optional<bool> readForStore(const FullFlash& dump, const std::string& path, LoadedJournal& j,
                                 uint64_t newRecordSize) {
    ParsedJournal& parsed = j.parsed;
    if (parsed.version != kJournalFormatVersion)
        return std::nullopt;
    std::optional<bool> rewrites;
    readJournalFurther(path, [&](const JournalReader& read) {
        if (!readOriginalWhole(read, dump.size(), parsed))
            return false;
        // Undone changes make the file be rewritten whatever is dropped, since they sit in its middle: the
        // drop is tried on a journal that appends, which has none, so its records are the ones store()
        // drops from; the original is store()'s to change.
        const bool appending = appends(j, newRecordSize);
        bool whole = true, folded = false;
        if (appending && beyondBounds(j, newRecordSize)) {
            JournalOriginal original = parsed.original;
            dropBeyondBounds(parsed.records, original, newRecordSize, folded, [&](JournalRecord& r) {
                whole = (!r.ranges.empty() || readRecordWhole(read, dump.size(), parsed.version, r)) && whole;
            });
        }
        const bool rewriting = !appending || folded;
        std::vector<uint8_t> bytes;
        for (const JournalRecord& r : parsed.records)
            whole = whole && (!rewriting || recordChecksOut(read, r, bytes));
        if (whole)
            rewrites = rewriting;
        return whole;
    });
    return rewrites;
}

// Adds the new record to the journal within its bounds. Usually it is appended and the oldest are dropped
// by moving the header's start past them; else the file is rewritten whole, from the kept records' bytes
// and the original, which a drop may have added to (j was read with ranges for that).
void store(const std::string& path, LoadedJournal& j, JournalRecord& record, std::span<const uint8_t> encoded,
           uint64_t dumpSize) {
    bool append = appends(j, encoded.size());
    std::vector<JournalRecord>& records = j.parsed.records;
    std::erase_if(records, [](const JournalRecord& r) { return r.state == RecordState::Undone; });
    JournalOriginal& original = j.parsed.original;
    bool folded = false;
    // A change folded into the original is read whole first (readForStore has done so for a journal that
    // appends).
    const size_t drop = dropBeyondBounds(records, original, encoded.size(), folded, [&](JournalRecord& r) {
        if (r.ranges.empty() && !readJournalFurther(path, [&](const JournalReader& read) {
                return readRecordWhole(read, dumpSize, j.parsed.version, r);
            }))
            throw Error("the journal " + quoted(path) + " has a damaged record at byte " +
                        std::to_string(r.fileOffset));
    });
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(drop));
    // The original sits before the records, so one that grew goes with the whole file.
    append = append && !folded;
    if (append) {
        record.fileOffset = j.parsed.validLength;
        std::optional<StartMove> start;
        if (drop > 0)
            start = StartMove{j.parsed.start, records.empty() ? record.fileOffset : records.front().fileOffset};
        appendToJournal(path, record.fileOffset, encoded, start);
        return;
    }
    const std::vector<uint8_t> header = encodeJournalHeader(dumpSize, original.encodedSize());
    const std::vector<uint8_t> originalBytes = encodeOriginal(original);
    // Records of this format are copied as they lie in the file, each checked again on the way; older ones
    // (read whole) are encoded in this format.
    const bool asTheyLie = j.parsed.version == kJournalFormatVersion;
    std::vector<std::vector<uint8_t>> reencoded;
    uint64_t at = header.size() + originalBytes.size();
    for (const JournalRecord& kept : records) {
        if (!asTheyLie)
            reencoded.push_back(encodeRecord(kept));
        at += asTheyLie ? kept.encodedSize : reencoded.back().size();
    }
    record.fileOffset = at;
    replaceJournalFile(path, [&](OutputStream& out) {
        out.write(header);
        out.write(originalBytes);
        if (asTheyLie && !records.empty())
            readJournalFurther(path, [&](const JournalReader& read) {
                std::vector<uint8_t> bytes;
                for (const JournalRecord& kept : records) {
                    if (!recordChecksOut(read, kept, bytes))
                        throw Error("the journal " + quoted(path) + " has a damaged record at byte " +
                                    std::to_string(kept.fileOffset));
                    out.write(bytes);
                }
                return true;
            });
        for (const std::vector<uint8_t>& bytes : reencoded)
            out.write(bytes);
        out.write(encoded);
    });
}

// The record of a change of ranges to the dump whose bytes image holds, numbered after the journal's last;
// the new bytes are laid over image on the way, and its map brought along: the record's hash and map of the
// dump after it.
JournalRecord newRecord(const std::string& command, const std::string& arguments,
                        std::span<const JournalRange> ranges, DumpImage& image,
                        const std::vector<JournalRecord>& records) {
    JournalRecord record;
    record.before = image.map.whole;
    record.state = RecordState::Pending;
    record.number = records.empty() ? 1 : records.back().number + 1;
    record.time = static_cast<int64_t>(std::time(nullptr));
    record.command = command;
    record.arguments = arguments;
    for (const JournalRange& r : ranges) {
        const auto at = image.bytes.begin() + static_cast<std::ptrdiff_t>(r.offset);
        record.ranges.push_back({r.offset, r.picture,
                                 std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(r.bytes.size())),
                                 r.bytes});
        std::copy(r.bytes.begin(), r.bytes.end(), at);
    }
    remapImage(image, ranges);
    record.after = image.map.whole;
    // The map of the dump as the change leaves it goes with the record, in its one write and sync: a change
    // rolled back leaves it behind, and then the records' hashes say where the dump is.
    record.mapBlocks = image.map.blocks;
    return record;
}

// Sets the journal aside when its changes end in another state than the dump's, and says so; empty when
// it describes the dump as it is now. A journal set aside leaves j empty, and the change begins a new one.
std::string setAsideIfForeign(const std::string& path, LoadedJournal& j, const Hash128& now) {
    if (!j.exists)
        return {};
    // Such a journal has nothing left to restore here: nothing of it is applied, and it is kept beside
    // the dump.
    const std::optional<Hash128> expected = expectedState(j.parsed.records);
    if (!expected || matchesLastKnown(j.parsed, now))
        return {};
    const std::string aside = setJournalAside(path, ".foreign");
    j = LoadedJournal{};
    return "The journal " + quoted(path) +
           " does not describe this flash as it is now (another program changed it, or another file was "
           "copied over it); it was set aside as " +
           quoted(aside) + " and a new one begun.";
}

} // namespace

JournaledCommit Journal::begin(const std::string& command, std::span<const JournalRange> ranges,
                               const std::string& arguments) {
    return begin(command, ranges, arguments, readWholeDump(m_dump));
}

JournaledCommit Journal::begin(const std::string& command, std::span<const JournalRange> ranges,
                               const std::string& arguments, std::vector<uint8_t> image) {
    DumpImage mapped{std::move(image), {}};
    mapped.map = mapOf(mapped.bytes);
    return begin(command, ranges, arguments, mapped);
}

JournaledCommit Journal::begin(const std::string& command, std::span<const JournalRange> ranges,
                               const std::string& arguments, DumpImage& image) {
    FullFlash& dump = pen();
    if (const JournalRange* farthest = farthestReaching(ranges))
        m_dump.checkWritable(farthest->offset, farthest->bytes.size());

    LoadedJournal j = loadJournal(m_dump, m_path, RecordBytes::HeadsOnly, &image.bytes);
    // A journal that cannot be trusted is not one to add to, nor to drop for a new one: the command stops,
    // and the next run begins a new journal with the old one kept beside it.
    const auto stop = [&](ParsedJournal::Status status, const std::string& problem) {
        return Error(setAsideAndStop(m_path, status, problem), ErrorKind::Failed);
    };
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        throw stop(j.parsed.status, j.parsed.problem);
    if (const JournalRecord* r = unsettledRecord(j.parsed.records))
        throw Error(refusal(m_dump, "its last change (" + operationLabel(*r) +
                                        ") was interrupted and has not been put right yet"));
    std::string notice = setAsideIfForeign(m_path, j, image.map.whole);

    const DumpMap mapBefore = image.map;
    JournalRecord record = newRecord(command, arguments, ranges, image, j.parsed.records);
    // Refused, the image goes back to the dump as it still is: its old bytes, newest range first.
    const auto putImageBack = [&] {
        for (auto r = record.ranges.rbegin(); r != record.ranges.rend(); ++r)
            std::copy(r->oldBytes.begin(), r->oldBytes.end(),
                      image.bytes.begin() + static_cast<std::ptrdiff_t>(r->offset));
        image.map = mapBefore;
    };
    try {
        std::vector<uint8_t> encoded = encodeRecord(record);
        if (encoded.size() > UINT32_MAX)
            throw Error(refusal(m_dump, "the change is too large for its journal"));
        record.encodedSize = encoded.size();
        // A rewrite carries the kept records' bytes and the original over, and a drop folds the dropped
        // changes' bytes into the original, so they are read (and judged) whole first.
        if (j.exists && j.parsed.recordBytes == RecordBytes::HeadsOnly &&
            (!appends(j, encoded.size()) || beyondBounds(j, encoded.size())) &&
            !readForStore(m_dump, m_path, j, encoded.size()).has_value()) {
            j = loadJournal(m_dump, m_path, RecordBytes::WithRanges);
            if (j.parsed.status != ParsedJournal::Status::Ok)
                throw stop(j.parsed.status, j.parsed.problem);
        }
        try {
            store(m_path, j, record, encoded, image.bytes.size());
        } catch (const Error& e) {
            throw Error(refusal(m_dump, std::string("its journal could not be written (") + e.what() + ")"));
        }
    } catch (...) {
        putImageBack();
        throw;
    }
    return JournaledCommit(dump, m_path, std::move(record), std::move(notice));
}

void Journal::checkRecordCanBeStored(const std::string& command, std::span<const JournalRange> ranges,
                                     const std::string& arguments) const {
    DumpImage image{readWholeDump(m_dump), {}};
    LoadedJournal j = loadJournal(m_dump, m_path, RecordBytes::HeadsOnly, &image.bytes);
    // A journal not there yet is made new, which the opening checks; one that cannot be trusted stops the
    // opening first.
    if (!j.exists || j.parsed.status != ParsedJournal::Status::Ok)
        return;
    image.map = mapOf(image.bytes);
    const Hash128 before = image.map.whole;
    const std::optional<Hash128> expected = expectedState(j.parsed.records);
    // A journal set aside is renamed and a new one made beside it.
    bool makesAFile = expected && *expected != before;
    if (!makesAFile) {
        JournalRecord record = newRecord(command, arguments, ranges, image, j.parsed.records);
        const uint64_t size = encodeRecord(record).size();
        makesAFile = !appends(j, size);
        // As store() drops: the changes dropped may fold into the original, which then goes with the
        // whole file. A journal that no longer checks out stops the real run before it writes anything.
        if (!makesAFile && beyondBounds(j, size))
            makesAFile = readForStore(m_dump, m_path, j, size).value_or(false);
    }
    if (makesAFile)
        checkJournalCanBeReplaced(m_path);
}

} // namespace x35
