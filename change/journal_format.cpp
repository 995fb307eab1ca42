#include "change/journal_format.h"

#include "base/le.h"
#include "flash/flash_view.h"
#include "change/xxh3.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <map>
#include <memory>
#include <new>
#include <optional>

namespace x35 {

namespace {

constexpr char kFileMagic[8] = {'X', '3', '5', 'S', 'K', 'I', 'N', 'J'};
constexpr char kRecordMagic[4] = {'X', '3', '5', 'R'};
constexpr char kOriginalMagic[4] = {'X', '3', '5', 'O'};
constexpr char kMapMagic[4] = {'X', '3', '5', 'S'};
// Magic, length, zeros, hash, block count.
constexpr size_t kMapFixedSize = 36;
// Magic, length, range count.
constexpr size_t kOriginalFixedSize = 12;
// Where a header of version 2 or later keeps the length of the original.
constexpr size_t kOriginalSizeOffset = 32;
// Magic, length, state block, number, time, two hashes, range count.
constexpr size_t kRecordFixedSize = 68;
constexpr size_t kTrailerSize = 8;
// A record's fields up to and including both hashes.
constexpr size_t kTornHeadSize = 64;

// A text longer than its 16-bit length allows (a command line of 70,000 bytes) is cut at the start of a
// character, never inside one, and ends in "…", so that the history shows it was cut.
void putText(std::vector<uint8_t>& out, const std::string& text) {
    constexpr size_t kMax = std::numeric_limits<uint16_t>::max();
    if (text.size() <= kMax) {
        appendLe(out, text.size(), 2);
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    static constexpr std::string_view kCutMark = "\xE2\x80\xA6"; // U+2026, the ellipsis
    size_t n = kMax - kCutMark.size();
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
        --n;
    appendLe(out, n + kCutMark.size(), 2);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), kCutMark.begin(), kCutMark.end());
}

void putHash(std::vector<uint8_t>& out, const Hash128& h) {
    appendLe(out, h.low, 8);
    appendLe(out, h.high, 8);
}

uint64_t recordChecksum(std::span<const uint8_t> record);

// Whether bytes hold, anywhere but at their start, a record whose length fits and whose checksum holds.
bool holdsWholeRecord(std::span<const uint8_t> bytes) {
    for (size_t p = 1; p + 8 <= bytes.size(); ++p) {
        if (std::memcmp(bytes.data() + p, kRecordMagic, sizeof kRecordMagic) != 0)
            continue;
        const uint64_t length = le32(bytes.data() + p + 4);
        if (length < kRecordFixedSize + 2 + kTrailerSize || length > bytes.size() - p)
            continue;
        const std::span<const uint8_t> record = bytes.subspan(p, static_cast<size_t>(length));
        if (le64(record.data() + length - kTrailerSize) == recordChecksum(record))
            return true;
    }
    return false;
}

uint64_t recordChecksum(std::span<const uint8_t> record) {
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, record.data(), kRecordStateOffset);
    XXH3_64bits_update(state, record.data() + 16, record.size() - 16 - kTrailerSize);
    const uint64_t sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return sum;
}

// Fills in the length of a record or map built without it, and its trailer.
std::vector<uint8_t> sealed(std::vector<uint8_t> out) {
    const uint64_t length = out.size() + kTrailerSize;
    putLe(out.data() + 4, length, 4);
    appendLe(out, 0, 8);
    const uint64_t sum = recordChecksum(out);
    out.resize(out.size() - kTrailerSize);
    appendLe(out, sum, 8);
    return out;
}

bool isKnownState(uint8_t byte) {
    switch (static_cast<RecordState>(byte)) {
    case RecordState::Pending:
    case RecordState::Committed:
    case RecordState::RolledBack:
    case RecordState::Undoing:
    case RecordState::Undone:
    case RecordState::Redoing:
    case RecordState::Outside:
        return true;
    }
    return false;
}

// Reads fields in order from one record whose length is already known to lie inside the buffer.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool has(size_t n) const { return n <= m_size - m_at; }
    uint64_t number(size_t bytes) {
        const uint64_t v = readLe(m_data + m_at, bytes);
        m_at += bytes;
        return v;
    }
    bool text(std::string& out) {
        if (!has(2))
            return false;
        const size_t n = number(2);
        if (!has(n))
            return false;
        out.assign(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return true;
    }
    bool bytes(size_t n, std::vector<uint8_t>& out) {
        if (!has(n))
            return false;
        out.assign(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return true;
    }
    size_t at() const { return m_at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The fields up to the command's arguments (from version 3 on), from the first bytes of a record.
bool parseRecordHead(Reader& in, JournalRecord& r, uint64_t& rangeCount, bool withArguments) {
    if (!in.has(kRecordFixedSize))
        return false;
    in.number(8); // magic and length, checked by the caller
    const uint64_t stateBlock = in.number(8);
    if (stateBlock > 0xFF)
        return false; // the seven bytes after the state are zero in every record written
    r.state = static_cast<RecordState>(stateBlock);
    r.number = in.number(8);
    r.time = static_cast<int64_t>(in.number(8));
    r.before = {in.number(8), in.number(8)};
    r.after = {in.number(8), in.number(8)};
    rangeCount = in.number(4);
    return in.text(r.command) && (!withArguments || in.text(r.arguments));
}

// A range's offset, length and name, as a record and the original both store them; n is its length.
bool readRangeHead(Reader& in, JournalRecord::Range& range, size_t& n) {
    if (!in.has(12))
        return false;
    range.offset = in.number(8);
    n = in.number(4);
    return in.text(range.picture);
}

// The block hashes that follow a count of them, as a map and a record of version 4 keep them.
bool readBlockHashes(Reader& in, std::vector<uint64_t>& blocks) {
    if (!in.has(4))
        return false;
    const uint64_t count = in.number(4);
    if (!in.has(count * 8))
        return false;
    blocks.resize(static_cast<size_t>(count));
    for (uint64_t& b : blocks)
        b = in.number(8);
    return true;
}

bool parseRecordBody(const uint8_t* p, size_t size, JournalRecord& r, uint32_t version) {
    const bool withArguments = version >= 3;
    Reader in(p, size - kTrailerSize);
    uint64_t count = 0;
    if (!parseRecordHead(in, r, count, withArguments))
        return false;
    for (uint64_t k = 0; k < count; ++k) {
        JournalRecord::Range range;
        size_t n = 0;
        if (!readRangeHead(in, range, n))
            return false;
        if (r.state == RecordState::Outside)
            range.seenLength = n;
        else if (!in.bytes(n, range.oldBytes) || !in.bytes(n, range.newBytes))
            return false;
        r.ranges.push_back(std::move(range));
    }
    if (version >= 4 && !readBlockHashes(in, r.mapBlocks))
        return false;
    return in.at() == size - kTrailerSize;
}

// A map's bytes, its checksum already checked; false when they are no map this journal could have written.
bool readMap(std::span<const uint8_t> bytes, DumpMap& map) {
    if (bytes.size() < kMapFixedSize + kTrailerSize)
        return false;
    Reader in(bytes.data(), bytes.size() - kTrailerSize);
    // The magic, the length and the zeros, checked already: passed over, as fields of at most 8 bytes.
    in.number(8);
    in.number(8);
    map.whole = {in.number(8), in.number(8)};
    return readBlockHashes(in, map.blocks) && in.at() == bytes.size() - kTrailerSize;
}

uint64_t originalChecksum(std::span<const uint8_t> original) {
    return XXH3_64bits(original.data(), original.size() - kTrailerSize);
}

bool parseOriginal(std::span<const uint8_t> bytes, JournalOriginal& original) {
    if (bytes.size() < kOriginalFixedSize + kTrailerSize ||
        std::memcmp(bytes.data(), kOriginalMagic, sizeof kOriginalMagic) != 0 ||
        le32(bytes.data() + 4) != bytes.size() ||
        le64(bytes.data() + bytes.size() - kTrailerSize) != originalChecksum(bytes))
        return false;
    Reader in(bytes.data(), bytes.size() - kTrailerSize);
    in.number(8);
    const uint64_t count = in.number(4);
    for (uint64_t k = 0; k < count; ++k) {
        JournalRecord::Range range;
        size_t n = 0;
        if (!readRangeHead(in, range, n) || !in.bytes(n, range.oldBytes))
            return false;
        original.ranges.push_back(std::move(range));
    }
    return in.at() == bytes.size() - kTrailerSize;
}

std::vector<uint8_t> readBytes(const JournalReader& read, uint64_t at, size_t n) {
    std::vector<uint8_t> bytes(n);
    bytes.resize(read(at, bytes));
    return bytes;
}

} // namespace

Hash128 hashBytes(std::span<const uint8_t> bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    return {h.low64, h.high64};
}

bool isSettled(RecordState state) {
    return state == RecordState::Committed || state == RecordState::RolledBack ||
           state == RecordState::Undone || state == RecordState::Outside;
}

uint64_t JournalRecord::byteCount() const {
    uint64_t n = 0;
    for (const Range& r : ranges)
        n += r.size();
    return n;
}

std::vector<std::string> JournalRecord::pictures() const {
    std::vector<std::string> names;
    for (const Range& r : ranges)
        if (!r.picture.empty() && r.picture != kCrcRangeName &&
            std::find(names.begin(), names.end(), r.picture) == names.end())
            names.push_back(r.picture);
    return names;
}

bool JournalRecord::writesCrc() const {
    return std::any_of(ranges.begin(), ranges.end(),
                       [](const Range& r) { return r.picture == kCrcRangeName; });
}

void layOldBytes(std::vector<uint8_t>& image, const JournalRecord& record) {
    for (auto r = record.ranges.rbegin(); r != record.ranges.rend(); ++r)
        std::copy(r->oldBytes.begin(), r->oldBytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(r->offset));
}

void layNewBytes(std::vector<uint8_t>& image, const JournalRecord& record) {
    for (const JournalRecord::Range& r : record.ranges)
        std::copy(r.newBytes.begin(), r.newBytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(r.offset));
}

uint64_t JournalOriginal::encodedSize() const {
    if (ranges.empty())
        return 0;
    uint64_t n = kOriginalFixedSize + kTrailerSize;
    for (const JournalRecord::Range& r : ranges)
        n +=
            14 + std::min<size_t>(r.picture.size(), std::numeric_limits<uint16_t>::max()) + r.oldBytes.size();
    return n;
}

bool foldIntoOriginal(JournalOriginal& original, const JournalRecord& record) {
    // The stretches the original holds, merged: start to end.
    std::map<uint64_t, uint64_t> held;
    const auto hold = [&held](uint64_t from, uint64_t to) {
        auto next = held.upper_bound(from);
        if (next != held.begin() && std::prev(next)->second >= from) {
            --next;
            from = next->first;
        }
        while (next != held.end() && next->first <= to) {
            to = std::max(to, next->second);
            next = held.erase(next);
        }
        held[from] = to;
    };
    const auto holds = [&held](uint64_t from, uint64_t to) {
        auto at = held.upper_bound(from);
        return at != held.begin() && std::prev(at)->second >= to;
    };
    for (const JournalRecord::Range& r : original.ranges)
        hold(r.offset, r.offset + r.oldBytes.size());
    bool took = false;
    for (const JournalRecord::Range& r : record.ranges) {
        const uint64_t end = r.offset + r.oldBytes.size();
        if (r.oldBytes.empty() || holds(r.offset, end))
            continue;
        // Bytes of it held already keep their earlier value: the original's earlier range wins.
        original.ranges.push_back({r.offset, r.picture, r.oldBytes, {}});
        hold(r.offset, end);
        took = true;
    }
    return took;
}

void layOriginal(std::vector<uint8_t>& image, const JournalOriginal& original) {
    for (auto r = original.ranges.rbegin(); r != original.ranges.rend(); ++r)
        std::copy(r->oldBytes.begin(), r->oldBytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(r->offset));
}

std::vector<uint8_t> encodeJournalHeader(uint64_t dumpSize, uint64_t originalSize) {
    std::vector<uint8_t> out(std::begin(kFileMagic), std::end(kFileMagic));
    appendLe(out, kJournalFormatVersion, 4);
    appendLe(out, kJournalHeaderSize, 4);
    appendLe(out, dumpSize, 8);
    appendLe(out, kJournalHeaderSize + originalSize, 8);
    appendLe(out, originalSize, 8);
    return out;
}

std::vector<uint8_t> encodeOriginal(const JournalOriginal& original) {
    if (original.ranges.empty())
        return {};
    std::vector<uint8_t> out(std::begin(kOriginalMagic), std::end(kOriginalMagic));
    appendLe(out, original.encodedSize(), 4);
    appendLe(out, original.ranges.size(), 4);
    for (const JournalRecord::Range& r : original.ranges) {
        appendLe(out, r.offset, 8);
        appendLe(out, r.oldBytes.size(), 4);
        putText(out, r.picture);
        out.insert(out.end(), r.oldBytes.begin(), r.oldBytes.end());
    }
    appendLe(out, 0, 8);
    const uint64_t sum = originalChecksum(out);
    out.resize(out.size() - kTrailerSize);
    appendLe(out, sum, 8);
    return out;
}

std::vector<uint8_t> encodeRecord(const JournalRecord& record) {
    std::vector<uint8_t> out(std::begin(kRecordMagic), std::end(kRecordMagic));
    appendLe(out, 0, 4); // the length, filled in below
    appendLe(out, static_cast<uint8_t>(record.state), 8);
    appendLe(out, record.number, 8);
    appendLe(out, static_cast<uint64_t>(record.time), 8);
    putHash(out, record.before);
    putHash(out, record.after);
    appendLe(out, record.ranges.size(), 4);
    putText(out, record.command);
    putText(out, record.arguments);
    for (const JournalRecord::Range& r : record.ranges) {
        appendLe(out, r.offset, 8);
        appendLe(out, r.size(), 4);
        putText(out, r.picture);
        if (record.state == RecordState::Outside)
            continue;
        out.insert(out.end(), r.oldBytes.begin(), r.oldBytes.end());
        out.insert(out.end(), r.newBytes.begin(), r.newBytes.end());
    }
    appendLe(out, record.mapBlocks.size(), 4);
    for (const uint64_t b : record.mapBlocks)
        appendLe(out, b, 8);
    return sealed(std::move(out));
}

DumpMap mapOf(std::span<const uint8_t> image) {
    DumpMap map;
    map.blocks.reserve(static_cast<size_t>((image.size() + kMapBlockSize - 1) / kMapBlockSize));
    // One pass a stretch at a time, each hashed whole and by blocks while it is in the processor's cache:
    // a dump of 64 MiB is read from memory once, not twice. The streamed hash is the one-shot hash.
    constexpr size_t kStretch = 64 * 1024;
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> whole(XXH3_createState(),
                                                                              XXH3_freeState);
    if (!whole)
        throw std::bad_alloc();
    XXH3_128bits_reset(whole.get());
    for (size_t at = 0; at < image.size(); at += kStretch) {
        const size_t length = std::min(kStretch, image.size() - at);
        XXH3_128bits_update(whole.get(), image.data() + at, length);
        for (size_t block = at; block < at + length; block += kMapBlockSize)
            map.blocks.push_back(
                XXH3_64bits(image.data() + block, std::min<size_t>(kMapBlockSize, image.size() - block)));
    }
    const XXH128_hash_t h = XXH3_128bits_digest(whole.get());
    map.whole = {h.low64, h.high64};
    return map;
}

void layOverImage(DumpImage& image, std::span<const WriteRange> ranges) {
    for (const WriteRange& r : ranges)
        layRange(image.bytes, 0, r);
    remapImage(image, ranges);
}

void remapImage(DumpImage& image, std::span<const WriteRange> ranges) {
    const std::vector<uint8_t>& bytes = image.bytes;
    std::vector<uint64_t>& blocks = image.map.blocks;
    for (const WriteRange& r : ranges) {
        if (r.bytes.empty() || r.offset >= bytes.size())
            continue;
        const uint64_t last = (std::min<uint64_t>(r.end(), bytes.size()) - 1) / kMapBlockSize;
        for (uint64_t k = r.offset / kMapBlockSize; k <= last && k < blocks.size(); ++k) {
            const size_t at = static_cast<size_t>(k * kMapBlockSize);
            blocks[static_cast<size_t>(k)] =
                XXH3_64bits(bytes.data() + at, std::min<size_t>(kMapBlockSize, bytes.size() - at));
        }
    }
    image.map.whole = hashBytes(bytes);
}

bool refreshImage(DumpImage& image, const std::function<void(uint64_t at, std::span<uint8_t> out)>& read) {
    constexpr size_t kStretch = 64 * 1024;
    std::vector<uint8_t>& bytes = image.bytes;
    const std::unique_ptr<uint8_t[]> chunk = std::make_unique_for_overwrite<uint8_t[]>(kStretch);
    bool changed = false;
    for (size_t at = 0; at < bytes.size(); at += kStretch) {
        const std::span<uint8_t> now(chunk.get(), std::min(kStretch, bytes.size() - at));
        read(at, now);
        for (size_t block = 0; block < now.size(); block += kMapBlockSize) {
            const size_t length = std::min<size_t>(kMapBlockSize, now.size() - block);
            uint8_t* held = bytes.data() + at + block;
            if (std::memcmp(held, now.data() + block, length) == 0)
                continue;
            std::memcpy(held, now.data() + block, length);
            image.map.blocks[(at + block) / kMapBlockSize] = XXH3_64bits(held, length);
            changed = true;
        }
    }
    if (changed)
        image.map.whole = hashBytes(bytes);
    return changed;
}

std::vector<uint32_t> changedBlocks(const DumpMap& then, const DumpMap& now) {
    std::vector<uint32_t> changed;
    for (size_t k = 0; k < now.blocks.size(); ++k)
        if (k >= then.blocks.size() || then.blocks[k] != now.blocks[k])
            changed.push_back(static_cast<uint32_t>(k));
    return changed;
}

std::vector<uint8_t> encodeMap(const DumpMap& map) {
    std::vector<uint8_t> out(std::begin(kMapMagic), std::end(kMapMagic));
    appendLe(out, 0, 4);
    appendLe(out, 0, 8);
    putHash(out, map.whole);
    appendLe(out, map.blocks.size(), 4);
    for (const uint64_t b : map.blocks)
        appendLe(out, b, 8);
    return sealed(std::move(out));
}

ParsedJournal parseJournal(std::span<const uint8_t> bytes, uint64_t dumpSize) {
    const auto read = [bytes](uint64_t at, std::span<uint8_t> out) {
        const size_t n = at < bytes.size() ? std::min<size_t>(out.size(), bytes.size() - at) : 0;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
        return n;
    };
    return parseJournal(read, bytes.size(), dumpSize, RecordBytes::WithRanges);
}

namespace {

uint64_t headerSizeOf(const ParsedJournal& j) {
    return j.version == 1 ? kJournalHeaderSizeV1 : kJournalHeaderSize;
}

ParsedJournal& failed(ParsedJournal& j, ParsedJournal::Status status, std::string problem) {
    j.status = status;
    j.problem = std::move(problem);
    j.records.clear();
    j.original = {};
    j.map.reset();
    return j;
}

// Where the oldest record kept starts, as the header says, with j told the format's version and the
// original's length; none when the header makes the journal foreign or damaged (j then says why).
std::optional<uint64_t> firstRecordOf(const JournalReader& read, uint64_t fileSize, uint64_t dumpSize,
                                      ParsedJournal& j) {
    const auto fail = [&j](ParsedJournal::Status status, std::string problem) {
        failed(j, status, std::move(problem));
        return std::optional<uint64_t>();
    };
    const std::vector<uint8_t> header = readBytes(read, 0, kJournalHeaderSize);
    if (header.size() < kJournalHeaderSizeV1 ||
        std::memcmp(header.data(), kFileMagic, sizeof kFileMagic) != 0)
        return fail(ParsedJournal::Status::Foreign, "is not an x35skin journal");
    const uint64_t version = le32(header.data() + 8);
    if (version < 1 || version > kJournalFormatVersion)
        return fail(ParsedJournal::Status::Foreign,
                    "has format version " + std::to_string(version) + ", which this x35skin does not know");
    j.version = static_cast<uint32_t>(version);
    const uint64_t headerSize = headerSizeOf(j);
    const uint64_t recordedSize = le64(header.data() + 16);
    const uint64_t first = le64(header.data() + kJournalStartOffset);
    j.originalSize = version == 1 || header.size() < kJournalHeaderSize
                         ? 0
                         : le64(header.data() + kOriginalSizeOffset);
    if (header.size() < headerSize || le32(header.data() + 12) != headerSize ||
        j.originalSize > fileSize || first < headerSize + j.originalSize || first > fileSize)
        return fail(ParsedJournal::Status::Damaged, "has a damaged header");
    if (recordedSize != dumpSize)
        return fail(ParsedJournal::Status::Foreign, "belongs to a dump of " + std::to_string(recordedSize) +
                                                        " bytes, not to this one of " +
                                                        std::to_string(dumpSize));
    return first;
}

// Reads the original that follows the header into j; false when it is damaged (j then says why). The
// original is written only with the whole file, so no crash leaves it torn: any fault is damage.
bool readOriginal(const JournalReader& read, uint64_t dumpSize, ParsedJournal& j) {
    const uint64_t at = headerSizeOf(j);
    const std::vector<uint8_t> bytes = readBytes(read, at, static_cast<size_t>(j.originalSize));
    if (bytes.size() != j.originalSize || !parseOriginal(bytes, j.original)) {
        failed(j, ParsedJournal::Status::Damaged,
               "has a damaged original of the flash at byte " + std::to_string(at));
        return false;
    }
    for (const JournalRecord::Range& range : j.original.ranges)
        if (range.offset > dumpSize || range.oldBytes.size() > dumpSize - range.offset) {
            failed(j, ParsedJournal::Status::Damaged,
                   "has an original of the flash that reaches past the end of the dump");
            return false;
        }
    return true;
}

// Whether what lies from at to the end of the file (left bytes), where the record there did not check out,
// is an append that a crash cut short (j is then told of the torn tail) rather than damage. whole says
// whether the record's head was one, last whether its length reaches the end of the file.
bool endsInTornRecord(const JournalReader& read, uint64_t at, uint64_t left, bool whole, bool last,
                      ParsedJournal& j) {
    // An append cut short reaches to the end of the file, or never made it to the disk and reads as zeros.
    std::vector<uint8_t> rest = readBytes(read, at, static_cast<size_t>(left));
    const bool zeros = std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
    // A power loss can keep a later sector of an append and lose its first: the record's head reads as
    // zeros, its end as bytes. A head that is no record's is damage only when a whole record follows it.
    if (!(last || left < 8 || zeros || (!whole && !holdsWholeRecord(rest))))
        return false;
    j.tornTail = true;
    j.tornBytes = std::move(rest);
    const std::vector<uint8_t> start = readBytes(read, at, kTornHeadSize);
    if (start.size() == kTornHeadSize && std::memcmp(start.data(), kRecordMagic, sizeof kRecordMagic) == 0)
        j.tornBefore = Hash128{le64(start.data() + 32), le64(start.data() + 40)};
    return true;
}

// The record of length bytes at at, from its bytes when they were read whole, else from its head alone.
// The arguments are only shown, and a journal rewritten is read whole first: a head stops at the command's
// name.
bool readRecord(const JournalReader& read, uint64_t at, uint64_t length, const std::vector<uint8_t>& bytes,
                uint32_t version, JournalRecord& r) {
    if (!bytes.empty())
        return parseRecordBody(bytes.data(), bytes.size(), r, version);
    // A command's name is short: a small read first, one of the longest a name can be only when needed,
    // since every change reads the heads of every record.
    for (const size_t want : {kRecordFixedSize + 2 + 62, kRecordFixedSize + 2 + 0xFFFF}) {
        const std::vector<uint8_t> start = readBytes(read, at, static_cast<size_t>(std::min<uint64_t>(length, want)));
        Reader in(start.data(), start.size());
        uint64_t count = 0;
        if (parseRecordHead(in, r, count, false))
            return true;
        if (start.size() < want)
            return false;
    }
    return false;
}

bool reachesPastDump(const JournalRecord& r, uint64_t dumpSize) {
    return std::any_of(r.ranges.begin(), r.ranges.end(), [dumpSize](const JournalRecord::Range& range) {
        return range.offset > dumpSize || range.size() > dumpSize - range.offset;
    });
}

} // namespace

ParsedJournal parseJournal(const JournalReader& read, uint64_t fileSize, uint64_t dumpSize,
                           RecordBytes recordBytes) {
    ParsedJournal j;
    j.recordBytes = recordBytes;
    const std::optional<uint64_t> first = firstRecordOf(read, fileSize, dumpSize, j);
    if (!first)
        return j;
    j.start = *first;
    if (recordBytes == RecordBytes::WithRanges && j.originalSize > 0 && !readOriginal(read, dumpSize, j))
        return j;

    uint64_t at = *first;
    bool lastWhole = false;
    uint64_t mapAt = 0;
    while (at < fileSize) {
        const uint64_t left = fileSize - at;
        const std::vector<uint8_t> head = readBytes(read, at, 8);
        const uint64_t length = head.size() == 8 ? le32(head.data() + 4) : 0;
        if (head.size() == 8 && std::memcmp(head.data(), kMapMagic, sizeof kMapMagic) == 0 &&
            length >= kMapFixedSize + kTrailerSize) {
            const std::vector<uint8_t> bytes = readBytes(read, at, static_cast<size_t>(std::min(length, left)));
            const bool verified =
                bytes.size() == length && le64(bytes.data() + length - kTrailerSize) == recordChecksum(bytes);
            // A map cut short by a crash is the last thing in the file and is dropped: the next append
            // writes over it.
            if (!verified && length >= left)
                break;
            DumpMap map;
            if (!verified || !readMap(bytes, map))
                return failed(j, ParsedJournal::Status::Damaged,
                              "has a damaged map of the flash at byte " + std::to_string(at));
            j.map = std::move(map);
            mapAt = at;
            at += length;
            continue;
        }
        const bool whole = head.size() == 8 &&
                           std::memcmp(head.data(), kRecordMagic, sizeof kRecordMagic) == 0 &&
                           length >= kRecordFixedSize + 2 + kTrailerSize;
        // Only the last record can be one that a crash cut short, so only its checksum is needed to tell;
        // the others are checked when their bytes are read for use.
        const bool last = whole && length >= left;
        const bool readWhole = whole && (recordBytes == RecordBytes::WithRanges || last);
        std::vector<uint8_t> bytes;
        if (readWhole)
            bytes = readBytes(read, at, static_cast<size_t>(std::min(length, left)));
        const bool verified = readWhole && bytes.size() == length &&
                              le64(bytes.data() + length - kTrailerSize) == recordChecksum(bytes);
        if (!whole || (readWhole && !verified)) {
            if (endsInTornRecord(read, at, left, whole, last, j))
                break;
            return failed(j, ParsedJournal::Status::Damaged,
                          "has a damaged record at byte " + std::to_string(at) + " of " +
                              std::to_string(fileSize));
        }
        JournalRecord r;
        if (!readRecord(read, at, length, bytes, j.version, r) ||
            !isKnownState(static_cast<uint8_t>(r.state)))
            return failed(j, ParsedJournal::Status::Damaged,
                          "has a record it cannot read at byte " + std::to_string(at));
        if (reachesPastDump(r, dumpSize))
            return failed(j, ParsedJournal::Status::Damaged,
                          "has a change that reaches past the end of the dump, at byte " +
                              std::to_string(at));
        r.fileOffset = at;
        r.encodedSize = length;
        lastWhole = readWhole;
        if (!r.mapBlocks.empty()) {
            j.map = DumpMap{r.after, r.mapBlocks};
            mapAt = at;
        }
        j.records.push_back(std::move(r));
        at += length;
    }
    j.validLength = at;
    // Maps may follow the last record, which is then not the file's last: it is read whole all the same.
    if (!j.records.empty() && !lastWhole) {
        JournalRecord& r = j.records.back();
        if (!readRecordWhole(read, dumpSize, j.version, r))
            return failed(j, ParsedJournal::Status::Damaged,
                          "has a damaged record at byte " + std::to_string(r.fileOffset) + " of " +
                              std::to_string(fileSize));
        if (!r.mapBlocks.empty() && r.fileOffset >= mapAt)
            j.map = DumpMap{r.after, r.mapBlocks};
    }
    return j;
}

bool readRecordWhole(const JournalReader& read, uint64_t dumpSize, uint32_t version, JournalRecord& r) {
    const std::vector<uint8_t> bytes = readBytes(read, r.fileOffset, static_cast<size_t>(r.encodedSize));
    JournalRecord whole;
    if (bytes.size() != r.encodedSize || bytes.size() < kTrailerSize ||
        le64(bytes.data() + bytes.size() - kTrailerSize) != recordChecksum(bytes) ||
        !parseRecordBody(bytes.data(), bytes.size(), whole, version) || reachesPastDump(whole, dumpSize))
        return false;
    whole.fileOffset = r.fileOffset;
    whole.encodedSize = r.encodedSize;
    r = std::move(whole);
    return true;
}

bool recordChecksOut(const JournalReader& read, const JournalRecord& r, std::vector<uint8_t>& bytes) {
    bytes.resize(static_cast<size_t>(r.encodedSize));
    return r.encodedSize >= kTrailerSize && read(r.fileOffset, bytes) == bytes.size() &&
           le64(bytes.data() + bytes.size() - kTrailerSize) == recordChecksum(bytes);
}

bool readOriginalWhole(const JournalReader& read, uint64_t dumpSize, ParsedJournal& j) {
    return j.originalSize == 0 || !j.original.ranges.empty() || readOriginal(read, dumpSize, j);
}

} // namespace x35
