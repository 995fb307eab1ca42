#include "change/journal_trust.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/text_escape.h"
#include "flash/crc_pass.h"
#include "flash/flash_view.h"
#include "change/journal_file.h"
#include "change/journal_types.h"
#include "flash/picture_table.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace x35::journal_detail {

namespace {

// Where the pictures of a table start, with the most bytes a picture starting there holds (entries may
// share a start), and how many entries the table has, so that "12_wbmp" can be told from "900_wbmp".
struct PictureStarts {
    std::map<uint64_t, uint32_t> largestAt;
    size_t count = 0;
};

PictureStarts picturesOf(const FlashView& view) {
    PictureStarts starts;
    uint8_t modelByte = 0;
    view.readInto(kModelOffset, {&modelByte, 1});
    const PhoneModel model = phoneModelOf(modelByte);
    // A dump too short for a table has no pictures; the CRC pair may still be its.
    if (view.size() <= pictureTableLocation(model).last)
        return starts;
    const PictureTable table = ReadPictureTable(view, model);
    starts.count = table.size();
    for (const PictureEntry& e : table.entries()) {
        uint32_t& largest = starts.largestAt[e.FileOffset()];
        largest = std::max(largest, e.PackedSize());
    }
    return starts;
}

// The old bytes of the record's ranges that lie over the model byte or either model's table, last range
// first, so that laid over the file in this order they give what the table was before the change.
std::vector<WriteRange> oldBytesOverTheTable(const std::vector<JournalRecord::Range>& ranges) {
    const PictureTableLocation c3i = pictureTableLocation(PhoneModel::C3I);
    const PictureTableLocation s35 = pictureTableLocation(PhoneModel::S35);
    const auto over = [](const JournalRecord::Range& x, uint64_t first, uint64_t last) {
        return x.offset <= last && x.offset + x.oldBytes.size() > first;
    };
    std::vector<WriteRange> laid;
    for (auto x = ranges.rbegin(); x != ranges.rend(); ++x)
        if (over(*x, kModelOffset, kModelOffset) || over(*x, c3i.first, c3i.last) ||
            over(*x, s35.first, s35.last))
            laid.push_back({x->offset, x->oldBytes, x->picture});
    return laid;
}

// The pictures of the dump as a record's change found it: a change may write over the table or the
// model byte, and then its old bytes are laid back before the table is read; usually it does not, and the
// table of the file serves.
class TablesBefore {
public:
    explicit TablesBefore(const FullFlash& dump) : m_dump(dump) {}

    // The original is the dump before every change, so its bytes are the old ones laid back the same way.
    const PictureStarts& of(const std::vector<JournalRecord::Range>& ranges) {
        const std::vector<WriteRange> laid = oldBytesOverTheTable(ranges);
        if (!laid.empty()) {
            m_laidBack = picturesOf(FlashView(m_dump, laid));
            return m_laidBack;
        }
        if (!m_now)
            m_now = picturesOf(FlashView(m_dump));
        return *m_now;
    }

private:
    const FullFlash& m_dump;
    std::optional<PictureStarts> m_now;
    PictureStarts m_laidBack;
};

// Why a range is none that x35skin writes into the dump whose pictures are given, or empty when it is
// one: the bytes of a picture from the start of an entry of the table and no longer than its picture, or
// the CRC pair, under the names the writers give them: "12_wbmp" (import, import --all; an import the
// core is given no name for says "the picture at 0x..." with the range's own offset), "skin section
// 12_wbmp" (skin-insert), kCrcRangeName (every command's CRC pass).
std::string foreignRange(const JournalRecord::Range& range, const PictureStarts& pictures) {
    const uint64_t n = range.oldBytes.size();
    if (range.picture == kCrcRangeName)
        return range.offset == kStoredCrcOffset && n == 4
                   ? ""
                   : "which is not where the CRC is (4 bytes at " + offsetText(kStoredCrcOffset) + ")";
    std::string_view name = range.picture;
    if (name.starts_with("skin section "))
        name.remove_prefix(std::string_view("skin section ").size());
    size_t k = 0;
    // The journal writes the names itself, so only their one spelling is one.
    const bool named = parsePictureName(std::string(name), pictures.count, k) && name == pictureName(k);
    if (!named && range.picture != "the picture at " + offsetText(range.offset))
        return "which names neither a picture of this flash nor its CRC";
    const auto at = pictures.largestAt.find(range.offset);
    if (at == pictures.largestAt.end())
        return "where no picture of this flash starts";
    if (n > at->second)
        return "where the picture holds only " + std::to_string(at->second) + " bytes";
    return {};
}

void fail(ParsedJournal& parsed, ParsedJournal::Status status, std::string problem) {
    parsed.status = status;
    parsed.problem = std::move(problem);
    parsed.records.clear();
    parsed.original = {};
}

std::string rangeText(const JournalRecord::Range& range, const std::string& why) {
    return std::to_string(range.oldBytes.size()) + " bytes at " + offsetText(range.offset) +
           (range.picture.empty() ? " under no name" : " as " + quoted(escapedText(range.picture))) + ", " +
           why + ": it was not written for this flash";
}

// Every range read must be this dump's; the first that is not makes the whole journal foreign.
void judgeRanges(const FullFlash& dump, ParsedJournal& parsed) {
    TablesBefore tables(dump);
    if (!parsed.original.empty()) {
        const PictureStarts& pictures = tables.of(parsed.original.ranges);
        for (const JournalRecord::Range& range : parsed.original.ranges) {
            const std::string why = foreignRange(range, pictures);
            if (!why.empty())
                return fail(parsed, ParsedJournal::Status::Foreign,
                            "holds an original of the flash with " + rangeText(range, why));
        }
    }
    for (const JournalRecord& r : parsed.records) {
        // An outside change's blocks are where another program wrote, not ranges of this tool's.
        if (r.ranges.empty() || r.state == RecordState::Outside)
            continue;
        const PictureStarts& pictures = tables.of(r.ranges);
        for (const JournalRecord::Range& range : r.ranges) {
            const std::string why = foreignRange(range, pictures);
            if (why.empty())
                continue;
            return fail(parsed, ParsedJournal::Status::Foreign,
                        "holds change " + std::to_string(r.number) + " (" + changeLabel(changeOf(r)) +
                            "), which writes " + rangeText(range, why));
        }
    }
}

// A torn last record was never acted on only if the dump is as the records before it leave it: the
// record is synced before the first byte of its change goes into the dump, and appending is refused
// while a change is unsettled. Without a record before it, the torn one's own hash of the dump before
// its change is the state to find.
// The map after an undo or redo around another program's change is appended once the step is marked done:
// cut short, it leaves the dump as that step leaves it from the newest map whole, and nothing unsettled.
bool leftByAStepAround(const FullFlash& dump, const std::string& path, const ParsedJournal& parsed,
                       const std::vector<uint8_t>& image) {
    const auto outside = [](const JournalRecord& r) { return r.state == RecordState::Outside; };
    if (!parsed.map || unsettledRecord(parsed.records) ||
        std::none_of(parsed.records.begin(), parsed.records.end(), outside))
        return false;
    std::optional<ParsedJournal> whole;
    if (parsed.recordBytes == RecordBytes::HeadsOnly)
        whole = readJournal(path, dump.size(), RecordBytes::WithRanges);
    const ParsedJournal& j = whole ? *whole : parsed;
    if (j.status != ParsedJournal::Status::Ok)
        return false;
    return std::any_of(j.records.begin(), j.records.end(), [&](const JournalRecord& r) {
        if (r.state != RecordState::Undone && r.state != RecordState::Committed)
            return false;
        JournalRecord step;
        return clearOfRecord(image, r, *parsed.map) &&
               stepAroundTarget(image, r, r.state == RecordState::Committed, dump.path(), step) == image;
    });
}

// Appending the record of another program's change writes nothing into the dump, so a loss during it
// leaves the dump as that program left it, away from the journal's last known state. Such a record is
// known by its bytes: all but its time (and the checksum over it) are what the record of the change would
// hold now, and a power loss keeps each sector of the append or loses it to zeros.
bool tornOutsideRecord(const ParsedJournal& parsed, const std::vector<uint8_t>& image) {
    if (!parsed.map || unsettledRecord(parsed.records) || parsed.tornBytes.empty())
        return false;
    const std::vector<uint8_t> expected = encodeRecord(outsideRecordOf(parsed, image, mapOf(image)));
    const std::vector<uint8_t>& torn = parsed.tornBytes;
    if (torn.size() > expected.size())
        return false;
    constexpr size_t kTimeAt = 24, kTimeEnd = 32, kTrailer = 8;
    for (size_t i = 0; i < torn.size(); ++i) {
        const bool free = (i >= kTimeAt && i < kTimeEnd) || i >= expected.size() - kTrailer;
        if (torn[i] != expected[i] && torn[i] != 0 && !free)
            return false;
    }
    return true;
}

void judgeTornTail(const FullFlash& dump, const std::string& path, ParsedJournal& parsed,
                   const std::vector<uint8_t>* image) {
    if (!parsed.tornTail)
        return;
    std::optional<Hash128> expected;
    if (!unsettledRecord(parsed.records))
        expected = parsed.records.empty() ? parsed.tornBefore : expectedState(parsed.records);
    const std::vector<uint8_t> read = image ? std::vector<uint8_t>{} : readWholeDump(dump);
    const std::vector<uint8_t>& bytes = image ? *image : read;
    const Hash128 now = hashBytes(bytes);
    if ((expected && *expected == now) || (!unsettledRecord(parsed.records) && matchesLastKnown(parsed, now)) ||
        leftByAStepAround(dump, path, parsed, bytes))
        return;
    if (tornOutsideRecord(parsed, bytes)) {
        parsed.tornOutside = true;
        return;
    }
    fail(parsed, ParsedJournal::Status::Damaged,
         "ends in a record at byte " + std::to_string(parsed.validLength) +
             " that is cut short or fails its checksum, and the flash is not as the changes before it leave "
             "it: that change may have been written in part");
}

} // namespace

LoadedJournal loadJournal(const FullFlash& dump, const std::string& path, RecordBytes recordBytes,
                          const std::vector<uint8_t>* image) {
    LoadedJournal j;
    std::optional<ParsedJournal> parsed = readJournal(path, dump.size(), recordBytes);
    if (!parsed)
        return j;
    j.exists = true;
    j.parsed = std::move(*parsed);
    j.unsettled = unsettledRecord(j.parsed.records) != nullptr;
    if (j.parsed.status == ParsedJournal::Status::Ok) {
        judgeRanges(dump, j.parsed);
        j.rangesForeign = j.parsed.status == ParsedJournal::Status::Foreign;
    }
    if (j.parsed.status == ParsedJournal::Status::Ok)
        judgeTornTail(dump, path, j.parsed, image);
    return j;
}

std::vector<uint8_t> readWholeDump(const FullFlash& dump) {
    return dump.read(0, dump.size());
}

const JournalRecord* unsettledRecord(const std::vector<JournalRecord>& records) {
    for (const JournalRecord& r : records)
        if (!isSettled(r.state))
            return &r;
    return nullptr;
}

std::optional<Hash128> expectedState(const std::vector<JournalRecord>& records) {
    // Undone changes sit above the committed ones, and the oldest of them is where the dump stands; above
    // them all, an outside change says where another program left it. A change rolled back left the
    // dump as it found it.
    const JournalRecord* undone = nullptr;
    const JournalRecord* rolledBack = nullptr;
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (r->state == RecordState::Undone)
            undone = &*r;
        else if (r->state == RecordState::Committed || r->state == RecordState::Outside)
            return undone ? undone->before : r->after;
        else if (r->state == RecordState::RolledBack && !rolledBack)
            rolledBack = &*r;
    }
    if (undone)
        return undone->before;
    if (rolledBack)
        return rolledBack->before;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> crcPairFor(const std::vector<uint8_t>& image, const std::string& name) {
    if (image.size() < kStoredCrcOffset + 4)
        return std::nullopt;
    try {
        const FlashView view(image, name);
        return crcBytes(ComputeFlashCrc(view, ReadCrcBlockTable(view)));
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool takeCrcAfresh(std::vector<uint8_t>& image, JournalRecord& step, bool forward, const std::string& name) {
    if (!step.writesCrc())
        return false;
    const std::optional<std::vector<uint8_t>> pair = crcPairFor(image, name);
    if (!pair)
        return false;
    for (JournalRecord::Range& range : step.ranges)
        if (range.picture == kCrcRangeName)
            (forward ? range.newBytes : range.oldBytes) = *pair;
    std::copy(pair->begin(), pair->end(), image.begin() + static_cast<std::ptrdiff_t>(kStoredCrcOffset));
    return true;
}

std::vector<uint8_t> stepAroundTarget(const std::vector<uint8_t>& image, const JournalRecord& r, bool forward,
                                      const std::string& name, JournalRecord& step) {
    step = r;
    std::vector<uint8_t> target = image;
    if (forward)
        layNewBytes(target, r);
    else
        layOldBytes(target, r);
    takeCrcAfresh(target, step, forward, name);
    return target;
}

bool clearOfRecord(const std::vector<uint8_t>& image, const JournalRecord& r, const DumpMap& map) {
    const DumpMap now = mapOf(image);
    if (now.blocks.size() != map.blocks.size())
        return false;
    for (const uint32_t k : changedBlocks(map, now)) {
        const uint64_t from = uint64_t{k} * kMapBlockSize, to = from + kMapBlockSize;
        if (std::none_of(r.ranges.begin(), r.ranges.end(), [&](const JournalRecord::Range& range) {
                return range.offset < to && from < range.offset + range.size();
            }))
            return false;
    }
    return true;
}

bool matchesLastKnown(const ParsedJournal& parsed, const Hash128& now) {
    if (parsed.map && parsed.map->whole == now)
        return true;
    const std::optional<Hash128> expected = expectedState(parsed.records);
    return expected && *expected == now;
}

// The changed blocks as ranges of the dump, neighbours joined.
std::vector<WriteRange> rangesOfBlocks(const std::vector<uint32_t>& blocks, uint64_t dumpSize) {
    std::vector<WriteRange> ranges;
    for (const uint32_t k : blocks) {
        const uint64_t at = uint64_t{k} * kMapBlockSize;
        const uint64_t n = std::min(kMapBlockSize, dumpSize - at);
        if (!ranges.empty() && ranges.back().offset + ranges.back().bytes.size() == at)
            ranges.back().bytes.resize(ranges.back().bytes.size() + n);
        else
            ranges.push_back({at, std::vector<uint8_t>(n), {}});
    }
    return ranges;
}

JournalRecord outsideRecordOf(const ParsedJournal& j, const std::vector<uint8_t>& image, const DumpMap& found) {
    JournalRecord record;
    record.state = RecordState::Outside;
    record.number = j.records.empty() ? 1 : j.records.back().number + 1;
    record.time = static_cast<int64_t>(std::time(nullptr));
    record.before = j.map ? j.map->whole : expectedState(j.records).value_or(Hash128{});
    record.after = found.whole;
    record.command = kOutsideChangeName;
    const std::vector<uint32_t> changed = j.map ? changedBlocks(*j.map, found) : std::vector<uint32_t>{};
    for (const WriteRange& r : rangesOfBlocks(changed, image.size())) {
        JournalRecord::Range range;
        range.offset = r.offset;
        range.seenLength = r.bytes.size();
        record.ranges.push_back(std::move(range));
    }
    record.mapBlocks = found.blocks;
    return record;
}

} // namespace x35::journal_detail
