#include "change/write_proof.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/xxh3.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace x35 {

namespace {

// Small enough to place a stray byte usefully, large enough that the hashes of a 4 MiB dump stay a few
// kilobytes and the proof costs about one read of the dump.
constexpr uint64_t kBlock = 4096;
// What is read at once: a whole number of blocks, small enough to stay in the processor's cache.
constexpr uint64_t kChunk = 64 * 1024;

// The range of a run that starts first, the one planned earlier where two start together: its picture
// names the run.
const WriteRange& firstInFile(std::span<const WriteRange> ranges, const RangeRun& run) {
    return ranges[*std::min_element(run.members.begin(), run.members.end(),
                                    [&](size_t a, size_t b) { return ranges[a].offset < ranges[b].offset; })];
}

} // namespace

WriteProof::WriteProof(const FlashView& dump, std::span<const WriteRange> ranges) : m_size(dump.size()) {
    // Ranges that overlap become one run with bytes of its own; the usual range stands alone and is
    // compared where it lies, without a copy. Ranges that only touch stay apart, so that a byte that reads
    // back differently is named with its own picture.
    for (const RangeRun& r : runsOf(ranges, RunJoin::Overlapping)) {
        const WriteRange& first = firstInFile(ranges, r);
        Run& run = m_runs.emplace_back(Run{r.offset, r.size(), first.bytes.data(), {}, first.picture});
        if (r.members.size() > 1)
            run.owned = bytesOf(ranges, r);
    }
    for (Run& run : m_runs)
        if (!run.owned.empty())
            run.data = run.owned.data();
    m_outside = outsideHashes(dump, {});
}

std::vector<uint64_t> WriteProof::outsideHashes(
    const FlashView& dump,
    const std::function<void(const Run&, uint64_t at, std::span<const uint8_t>)>& readBack) const {
    std::vector<uint8_t> chunk(kChunk);
    std::vector<uint64_t> hashes;
    hashes.reserve(static_cast<size_t>((m_size + kBlock - 1) / kBlock));
    size_t next = 0; // the first run that does not end before this chunk
    for (uint64_t at = 0; at < m_size; at += kChunk) {
        const uint64_t length = std::min(kChunk, m_size - at);
        const std::span<uint8_t> bytes(chunk.data(), static_cast<size_t>(length));
        dump.readInto(at, bytes);
        while (next < m_runs.size() && m_runs[next].offset + m_runs[next].size <= at)
            ++next;
        for (size_t i = next; i < m_runs.size() && m_runs[i].offset < at + length; ++i) {
            const Run& run = m_runs[i];
            const uint64_t from = std::max(run.offset, at);
            const uint64_t to = std::min<uint64_t>(run.offset + run.size, at + length);
            if (readBack)
                readBack(run, from,
                         bytes.subspan(static_cast<size_t>(from - at), static_cast<size_t>(to - from)));
            std::memset(bytes.data() + (from - at), 0, static_cast<size_t>(to - from));
        }
        for (uint64_t block = 0; block < length; block += kBlock)
            hashes.push_back(
                XXH3_64bits(bytes.data() + block, static_cast<size_t>(std::min(kBlock, length - block))));
    }
    return hashes;
}

void WriteProof::check(const FullFlash& dump) const {
    m_outsideChanged = false;
    if (const uint64_t now = dump.size(); now != m_size) {
        m_outsideChanged = true;
        throw Error(quoted(dump.path()) +
                        ": the dump changed outside what was written: its length went from " +
                        std::to_string(m_size) + " to " + std::to_string(now) + " bytes",
                    ErrorKind::Failed);
    }
    // The first byte of the runs that reads back differently, in file order.
    std::optional<uint64_t> differs;
    const Run* differingRun = nullptr;
    const std::vector<uint64_t> after =
        outsideHashes(dump, [&](const Run& run, uint64_t at, std::span<const uint8_t> now) {
            if (differs)
                return;
            const uint8_t* expected = run.data + (at - run.offset);
            const auto where = std::mismatch(now.begin(), now.end(), expected);
            if (where.first != now.end()) {
                differs = at + static_cast<uint64_t>(where.first - now.begin());
                differingRun = &run;
            }
        });
    if (differs)
        throw Error(quoted(dump.path()) + " reads back differently at " + offsetText(*differs) +
                        (differingRun->picture.empty() ? "" : " (" + differingRun->picture + ")") +
                        " after it was written",
                    ErrorKind::Failed);
    size_t first = 0;
    while (first < after.size() && after[first] == m_outside[first])
        ++first;
    if (first == after.size())
        return;
    size_t last = after.size();
    while (last > first && after[last - 1] == m_outside[last - 1])
        --last;
    m_outsideChanged = true;
    const uint64_t from = first * kBlock;
    const uint64_t to = std::min<uint64_t>(last * kBlock, m_size) - 1;
    throw Error(quoted(dump.path()) + ": the dump changed outside what was written: " + offsetText(from) +
                    " to " + offsetText(to),
                ErrorKind::Failed);
}

} // namespace x35
