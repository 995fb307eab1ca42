/*
 * Turns change records into the journal's bytes and back, and lays a record's old or new bytes
 * over a dump image in memory. The encoder writes little-endian fields in a fixed order, and
 * parseRecordBody must read them in that same order. parseJournal checks the header, then steps
 * from record to record by their lengths, testing each checksum before it reads the fields. The
 * checksum leaves out the state, so that a record can change state on disk without being written
 * again. Bad bytes at the end may count as a torn append; elsewhere they make the whole journal
 * damaged.
 */
#include "flash/journal_format.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace x35 {

namespace {

constexpr char kFileMagic[8] = {'X', '3', '5', 'S', 'K', 'I', 'N', 'J'};
constexpr char kRecordMagic[4] = {'X', '3', '5', 'R'};
// Magic, length, state block, number, time, two hashes, range count.
constexpr size_t kRecordFixedSize = 68;
constexpr size_t kTrailerSize = 8;

// Lowest byte first, whatever the machine's own order: 0x1234 in 2 bytes becomes 34 12. Bits above
// the given width are dropped.
void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t getLe(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t{p[i]} << (8 * i);
    return value;
}

// The length takes two bytes, so text beyond 65535 bytes is cut to fit; otherwise the length would
// not match the bytes that follow.
void putText(std::vector<uint8_t>& out, const std::string& text) {
    const size_t n = std::min<size_t>(text.size(), std::numeric_limits<uint16_t>::max());
    putLe(out, n, 2);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

void putHash(std::vector<uint8_t>& out, const Hash128& h) {
    putLe(out, h.low, 8);
    putLe(out, h.high, 8);
}

// Hashes the record in two pieces, skipping the state block before byte 16 and the trailer that
// holds the sum itself. The record passed in must therefore already have room for its trailer.
uint64_t recordChecksum(std::span<const uint8_t> record) {
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, record.data(), kRecordStateOffset);
    XXH3_64bits_update(state, record.data() + 16, record.size() - 16 - kTrailerSize);
    const uint64_t sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return sum;
}

// The checksum says nothing about the state byte, so this is its own check. The switch has no
// default, which lets a compiler warn when a new state is not listed.
bool isKnownState(uint8_t byte) {
    switch (static_cast<RecordState>(byte)) {
    case RecordState::Pending:
    case RecordState::Committed:
    case RecordState::RolledBack:
    case RecordState::Undoing:
    case RecordState::Undone:
    case RecordState::Redoing:
        return true;
    }
    return false;
}

// Reads fields in order from one record whose length is already known to lie inside the buffer.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // m_at never passes m_size, so the subtraction cannot wrap, while m_at + n could for a huge n.
    bool has(size_t n) const { return n <= m_size - m_at; }
    // Does not check the bounds: the caller must have made sure that the bytes are there.
    uint64_t number(int bytes) {
        const uint64_t v = getLe(m_data + m_at, bytes);
        m_at += static_cast<size_t>(bytes);
        return v;
    }
    // On false the length may already have been consumed, so the caller has to give up on the
    // record.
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

// The caller has checked that size covers the fixed fields, so those are read without asking
// has(). The trailer is kept out of the reader's range, so no field can run into the checksum.
bool parseRecordBody(const uint8_t* p, size_t size, JournalRecord& r) {
    Reader in(p, size - kTrailerSize);
    in.number(8); // magic and length, checked by the caller
    // The block is 8 bytes wide but only its lowest, first byte carries the state.
    r.state = static_cast<RecordState>(in.number(8) & 0xFF);
    r.number = in.number(8);
    r.time = static_cast<int64_t>(in.number(8));
    // Braces evaluate their items from left to right, so the low half is read first, as putHash
    // wrote it. Function arguments would not give that order.
    r.before = {in.number(8), in.number(8)};
    r.after = {in.number(8), in.number(8)};
    const uint64_t count = in.number(4);
    if (!in.text(r.command))
        return false;
    // A wrong count needs no limit of its own: the loop stops at the first range whose bytes are
    // not there.
    for (uint64_t k = 0; k < count; ++k) {
        JournalRecord::Range range;
        // Offset (8) and length (4); the picture and the bytes check their own room.
        if (!in.has(12))
            return false;
        range.offset = in.number(8);
        const size_t n = in.number(4);
        if (!in.text(range.picture) || !in.bytes(n, range.oldBytes) || !in.bytes(n, range.newBytes))
            return false;
        r.ranges.push_back(std::move(range));
    }
    // Every byte must be used up; leftovers mean that the count or a length does not match the
    // content.
    return in.at() == size - kTrailerSize;
}

} // namespace

Hash128 hashBytes(std::span<const uint8_t> bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    return {h.low64, h.high64};
}

// The other states, Pending, Undoing and Redoing, mark an operation in flight, during which the
// dump may hold part of a change.
bool isSettled(RecordState state) {
    return state == RecordState::Committed || state == RecordState::RolledBack ||
           state == RecordState::Undone;
}

// Bytes covered by two overlapping ranges count twice.
uint64_t JournalRecord::byteCount() const {
    uint64_t n = 0;
    for (const Range& r : ranges)
        n += r.newBytes.size();
    return n;
}

// Each name once, in the order of first appearance; ranges without a picture add nothing.
std::vector<std::string> JournalRecord::pictures() const {
    std::vector<std::string> names;
    for (const Range& r : ranges)
        if (!r.picture.empty() && std::find(names.begin(), names.end(), r.picture) == names.end())
            names.push_back(r.picture);
    return names;
}

// Goes from the last range to the first, the reverse of writing. Where ranges overlap, the old
// bytes of the earliest one land last and win. The image must reach to the end of each range, as
// nothing is checked here.
void layOldBytes(std::vector<uint8_t>& image, const JournalRecord& record) {
    for (auto r = record.ranges.rbegin(); r != record.ranges.rend(); ++r)
        std::copy(r->oldBytes.begin(), r->oldBytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(r->offset));
}

// Goes forward, so that in an overlap the later range wins, just as when the change was first
// written.
void layNewBytes(std::vector<uint8_t>& image, const JournalRecord& record) {
    for (const JournalRecord::Range& r : record.ranges)
        std::copy(r.newBytes.begin(), r.newBytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(r.offset));
}

std::vector<uint8_t> encodeJournalHeader(uint64_t dumpSize) {
    std::vector<uint8_t> out(std::begin(kFileMagic), std::end(kFileMagic));
    putLe(out, kJournalFormatVersion, 4);
    putLe(out, kJournalHeaderSize, 4);
    putLe(out, dumpSize, 8);
    // The offset of the first record: in a new journal it comes right after the header.
    putLe(out, kJournalHeaderSize, 8);
    return out;
}

// Old and new bytes of a range must have the same length, since only one length is stored and the
// reader uses it for both. With the command "undo" and no ranges the record takes 68 + 2 + 4 + 8 =
// 82 bytes.
std::vector<uint8_t> encodeRecord(const JournalRecord& record) {
    std::vector<uint8_t> out(std::begin(kRecordMagic), std::end(kRecordMagic));
    putLe(out, 0, 4); // the length, filled in below
    putLe(out, static_cast<uint8_t>(record.state), 8);
    putLe(out, record.number, 8);
    putLe(out, static_cast<uint64_t>(record.time), 8);
    putHash(out, record.before);
    putHash(out, record.after);
    putLe(out, record.ranges.size(), 4);
    putText(out, record.command);
    for (const JournalRecord::Range& r : record.ranges) {
        putLe(out, r.offset, 8);
        putLe(out, r.newBytes.size(), 4);
        putText(out, r.picture);
        out.insert(out.end(), r.oldBytes.begin(), r.oldBytes.end());
        out.insert(out.end(), r.newBytes.begin(), r.newBytes.end());
    }
    // The length counts the whole record, trailer included, so adding it to a record's offset
    // gives the next one. It is filled in before the checksum, which covers it.
    const uint64_t length = out.size() + kTrailerSize;
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    // A placeholder trailer, because recordChecksum leaves out the last 8 bytes of what it is
    // given; the real sum then replaces it.
    putLe(out, 0, 8);
    const uint64_t sum = recordChecksum(out);
    out.resize(out.size() - kTrailerSize);
    putLe(out, sum, 8);
    return out;
}

// Problems in the content are reported through status and problem, not thrown. The problem text
// has no subject, so that the caller can put the journal's name in front.
ParsedJournal parseJournal(std::span<const uint8_t> bytes, uint64_t dumpSize) {
    ParsedJournal j;
    const auto fail = [&j](ParsedJournal::Status status, std::string problem) {
        j.status = status;
        j.problem = std::move(problem);
        // Records read before the fault are dropped too, so nobody acts on part of a journal.
        j.records.clear();
        return j;
    };
    if (bytes.size() < kJournalHeaderSize || std::memcmp(bytes.data(), kFileMagic, sizeof kFileMagic) != 0)
        return fail(ParsedJournal::Status::Foreign, "is not an x35skin journal");
    const uint64_t version = getLe(bytes.data() + 8, 4);
    if (version != kJournalFormatVersion)
        return fail(ParsedJournal::Status::Foreign,
                    "has format version " + std::to_string(version) + ", which this x35skin does not know");
    if (getLe(bytes.data() + 12, 4) != kJournalHeaderSize)
        return fail(ParsedJournal::Status::Damaged, "has a damaged header");
    const uint64_t recordedSize = getLe(bytes.data() + 16, 8);
    if (recordedSize != dumpSize)
        return fail(ParsedJournal::Status::Foreign, "belongs to a dump of " + std::to_string(recordedSize) +
                                                        " bytes, not to this one of " +
                                                        std::to_string(dumpSize));

    const uint64_t first = getLe(bytes.data() + kJournalStartOffset, 8);
    // A start equal to the file's size is valid and means a journal without records.
    if (first < kJournalHeaderSize || first > bytes.size())
        return fail(ParsedJournal::Status::Damaged, "has a damaged header");
    size_t at = first;
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        const uint8_t* p = bytes.data() + at;
        const uint64_t length = left >= 8 ? getLe(p + 4, 4) : 0;
        // The least length is 68 + 2 + 8 = 78: the fixed fields, an empty command's length and the
        // trailer. A smaller value could make the reads below leave the record, and a zero would
        // keep the loop in place.
        const bool whole = left >= 8 && std::memcmp(p, kRecordMagic, sizeof kRecordMagic) == 0 &&
                           length >= kRecordFixedSize + 2 + kTrailerSize;
        const bool fits = whole && length <= left;
        // The order of the tests matters: the trailer is only looked up once the length is known
        // to fit in the bytes left.
        if (!fits || getLe(p + length - kTrailerSize, 8) != recordChecksum({p, length})) {
            // Only an append cut short by a crash leaves a bad record, and only at the very end: one that
            // reaches to the end of the file, or bytes that never made it to the disk and read as zeros.
            const bool zeros = std::all_of(p, p + left, [](uint8_t b) { return b == 0; });
            // With 100 bytes left, a record claiming 300, or exactly 100 with a wrong sum, is a
            // torn tail. One claiming 80 with a wrong sum has bytes after it, so it is damage, not
            // a cut append.
            if ((whole && length >= left) || left < 8 || zeros) {
                j.tornTail = true;
                break;
            }
            return fail(ParsedJournal::Status::Damaged, "has a damaged record at byte " + std::to_string(at) +
                                                            " of " + std::to_string(bytes.size()));
        }
        JournalRecord r;
        if (!isKnownState(p[kRecordStateOffset]) || !parseRecordBody(p, length, r))
            return fail(ParsedJournal::Status::Damaged,
                        "has a record it cannot read at byte " + std::to_string(at));
        // The size is compared with the room left after offset, because offset plus size could
        // wrap around and pass.
        for (const JournalRecord::Range& range : r.ranges)
            if (range.offset > dumpSize || range.newBytes.size() > dumpSize - range.offset)
                return fail(ParsedJournal::Status::Damaged,
                            "has a change that reaches past the end of the dump, at byte " +
                                std::to_string(at));
        // Kept so that the state byte can later be rewritten in place at this offset.
        r.fileOffset = at;
        r.encodedSize = length;
        j.records.push_back(std::move(r));
        at += length;
    }
    // The end of the last good record; a torn tail lies beyond it.
    j.validLength = at;
    return j;
}

} // namespace x35
