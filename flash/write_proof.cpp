/*
 * Proves a write by comparing the dump before and after it. The constructor must run before the
 * first write: it merges the planned ranges into runs with their final bytes and hashes everything
 * outside them. After the write, check compares the length, then the runs byte by byte, then the
 * outside hashes, and throws at the first of these that differs.
 */
#include "flash/write_proof.h"

#include "base/error.h"
#include "base/hex_text.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace x35 {

namespace {

// Small enough to place a stray byte usefully, large enough that the hashes of a 4 MiB dump stay a few
// kilobytes and the proof costs about one read of the dump.
constexpr uint64_t kBlock = 4096;

} // namespace

WriteProof::WriteProof(const FullFlash& dump, std::span<const WriteRange> ranges) : m_size(dump.size()) {
    std::vector<const WriteRange*> order;
    for (const WriteRange& r : ranges)
        if (!r.bytes.empty())
            order.push_back(&r);
    // Merging needs file order, but the ranges themselves keep their writing order, which decides
    // overlaps further down. Sorting pointers leaves them untouched.
    std::stable_sort(order.begin(), order.end(),
                     [](const WriteRange* a, const WriteRange* b) { return a->offset < b->offset; });
    for (const WriteRange* r : order) {
        // A range that starts exactly at the run's end joins it: 16 bytes at 0x100 and 8 at 0x110
        // become one run of 24.
        if (m_runs.empty() || r->offset > m_runs.back().offset + m_runs.back().bytes.size())
            m_runs.push_back(Run{r->offset, {}, r->picture});
        Run& run = m_runs.back();
        // The max keeps the run's length when a range lies wholly inside it.
        run.bytes.resize(std::max<uint64_t>(run.bytes.size(), r->end() - run.offset));
    }
    // The bytes each run must hold: the ranges laid in writing order, the later one winning.
    for (const WriteRange& r : ranges) {
        if (r.bytes.empty())
            continue;
        // This finds the first run starting after the range, so the one before it holds the range.
        // It exists because every non-empty range was merged into a run above.
        auto run = std::upper_bound(m_runs.begin(), m_runs.end(), r.offset,
                                    [](uint64_t at, const Run& x) { return at < x.offset; });
        --run;
        std::memcpy(run->bytes.data() + (r.offset - run->offset), r.bytes.data(), r.bytes.size());
    }
    m_outside = outsideHashes(dump.read(0, m_size));
}

std::vector<uint64_t> WriteProof::outsideHashes(const std::vector<uint8_t>& image) const {
    // The runs are blanked in a copy, so every block hashes only what lies outside them.
    std::vector<uint8_t> outside = image;
    // Blanking with zeros before and after the write makes the intended change invisible to the
    // hashes, while stray bytes sharing a block with a run still show.
    for (const Run& run : m_runs)
        if (run.offset < outside.size())
            std::memset(outside.data() + run.offset, 0,
                        std::min<uint64_t>(run.bytes.size(), outside.size() - run.offset));
    std::vector<uint64_t> hashes;
    for (uint64_t at = 0; at < outside.size(); at += kBlock)
        hashes.push_back(XXH3_64bits(outside.data() + at, std::min(kBlock, outside.size() - at)));
    return hashes;
}

void WriteProof::check(const FullFlash& dump) const {
    // Reset first, so that the flag speaks of this call alone and stays false when a run reads
    // back wrong.
    m_outsideChanged = false;
    if (const uint64_t now = dump.size(); now != m_size) {
        m_outsideChanged = true;
        throw Error(quoted(dump.path()) +
                        ": the dump changed outside what was written: its length went from " +
                        std::to_string(m_size) + " to " + std::to_string(now) + " bytes",
                    ErrorKind::Failed);
    }
    const std::vector<uint8_t> image = dump.read(0, m_size);
    for (const Run& run : m_runs) {
        const uint8_t* now = image.data() + run.offset;
        const auto differs = std::mismatch(run.bytes.begin(), run.bytes.end(), now);
        if (differs.first != run.bytes.end())
            throw Error(
                quoted(dump.path()) + " reads back differently at " +
                    offsetText(run.offset + static_cast<uint64_t>(differs.first - run.bytes.begin())) +
                    (run.picture.empty() ? "" : " (" + run.picture + ")") + " after it was written",
                ErrorKind::Failed);
    }
    // The length was found unchanged, so both hash lists have the same number of blocks and can be
    // compared index by index.
    const std::vector<uint64_t> after = outsideHashes(image);
    size_t first = 0;
    while (first < after.size() && after[first] == m_outside[first])
        ++first;
    if (first == after.size())
        return;
    // Searching back from the end gives one span from the first to the last differing block; equal
    // blocks between them are included.
    size_t last = after.size();
    while (last > first && after[last - 1] == m_outside[last - 1])
        --last;
    m_outsideChanged = true;
    // If blocks 2 and 5 differ, the span is 0x2000 to 0x5FFF, the last byte included. The min
    // keeps a shorter final block from reaching past the file.
    const uint64_t from = first * kBlock;
    const uint64_t to = std::min<uint64_t>(last * kBlock, m_size) - 1;
    throw Error(quoted(dump.path()) + ": the dump changed outside what was written: " + offsetText(from) +
                    " to " + offsetText(to),
                ErrorKind::Failed);
}

} // namespace x35
