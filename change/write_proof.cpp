#include "change/write_proof.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/xxh3.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace x35 {

namespace {

// The journal's map's blocks: small enough to place a stray byte usefully, and the session's image
// carries their hashes already.
constexpr uint64_t kBlock = kMapBlockSize;
// What is read at once: a whole number of blocks, small enough to stay in the processor's cache.
constexpr uint64_t kChunk = 64 * 1024;

// The range of a run that starts first, the one planned earlier where two start together: its picture
// names the run.
const WriteRange& firstInFile(std::span<const WriteRange> ranges, const RangeRun& run) {
    return ranges[*std::min_element(run.members.begin(), run.members.end(),
                                    [&](size_t a, size_t b) { return ranges[a].offset < ranges[b].offset; })];
}

uint64_t blockHash(std::span<const uint8_t> bytes, uint64_t block) {
    const uint64_t from = block * kBlock;
    return XXH3_64bits(bytes.data() + from, static_cast<size_t>(std::min<uint64_t>(kBlock, bytes.size() - from)));
}

// A chunk's storage, left uninitialised: every byte of it is read into before it is looked at.
std::unique_ptr<uint8_t[]> chunkBuffer() {
    return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kChunk));
}

} // namespace

void WriteProof::takeRuns(std::span<const WriteRange> ranges) {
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
}

WriteProof::WriteProof(const FlashView& dump, std::span<const WriteRange> ranges) : m_size(dump.size()) {
    takeRuns(ranges);
    const std::unique_ptr<uint8_t[]> chunk = chunkBuffer();
    m_blocks.reserve(static_cast<size_t>((m_size + kBlock - 1) / kBlock));
    for (uint64_t at = 0; at < m_size; at += kChunk) {
        const std::span<uint8_t> bytes(chunk.get(), static_cast<size_t>(std::min(kChunk, m_size - at)));
        dump.readInto(at, bytes);
        for (const Run& run : m_runs)
            layBytes(bytes, at, run.offset, {run.data, static_cast<size_t>(run.size)});
        for (uint64_t block = 0; block * kBlock < bytes.size(); ++block)
            m_blocks.push_back(blockHash(bytes, block));
    }
}

WriteProof::WriteProof(const DumpImage& after, std::span<const WriteRange> ranges)
    : m_size(after.bytes.size()), m_blocks(after.map.blocks) {
    takeRuns(ranges);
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
    // The first byte of the runs that reads back differently, in file order; the first and the last block
    // that differs outside them.
    std::optional<uint64_t> differs;
    const Run* differingRun = nullptr;
    std::optional<uint64_t> firstOutside, lastOutside;
    const std::unique_ptr<uint8_t[]> chunk = chunkBuffer();
    size_t next = 0; // the first run that does not end before the block looked into
    for (uint64_t at = 0; at < m_size; at += kChunk) {
        const std::span<uint8_t> bytes(chunk.get(), static_cast<size_t>(std::min(kChunk, m_size - at)));
        dump.readInto(at, bytes);
        for (uint64_t block = 0; block * kBlock < bytes.size(); ++block) {
            const uint64_t index = at / kBlock + block;
            if (blockHash(bytes, block) == m_blocks[static_cast<size_t>(index)])
                continue;
            // Which of the block's bytes are not what was written: those of a run are compared with the
            // run, and the rest differ from what the dump held there before.
            const uint64_t from = index * kBlock;
            const uint64_t to = std::min(from + kBlock, m_size);
            while (next < m_runs.size() && m_runs[next].offset + m_runs[next].size <= from)
                ++next;
            uint64_t runBytes = 0;
            bool runsMatch = true;
            for (size_t i = next; i < m_runs.size() && m_runs[i].offset < to; ++i) {
                const Run& run = m_runs[i];
                const uint64_t a = std::max(run.offset, from);
                const uint64_t b = std::min(run.offset + run.size, to);
                runBytes += b - a;
                const uint8_t* got = bytes.data() + (a - at);
                const uint8_t* expected = run.data + (a - run.offset);
                const auto where = std::mismatch(got, got + (b - a), expected);
                if (where.first != got + (b - a)) {
                    runsMatch = false;
                    if (!differs) {
                        differs = a + static_cast<uint64_t>(where.first - got);
                        differingRun = &run;
                    }
                }
            }
            // A block that differs while its runs read back as written differs outside them; one the runs
            // fill whole cannot. Where both differ, the bytes of the runs are what is told first.
            if (runsMatch && runBytes < to - from) {
                if (!firstOutside)
                    firstOutside = index;
                lastOutside = index;
            }
        }
    }
    if (differs)
        throw Error(quoted(dump.path()) + " reads back differently at " + offsetText(*differs) +
                        (differingRun->picture.empty() ? "" : " (" + differingRun->picture + ")") +
                        " after it was written",
                    ErrorKind::Failed);
    if (!firstOutside)
        return;
    m_outsideChanged = true;
    const uint64_t from = *firstOutside * kBlock;
    const uint64_t to = std::min<uint64_t>((*lastOutside + 1) * kBlock, m_size) - 1;
    throw Error(quoted(dump.path()) + ": the dump changed outside what was written: " + offsetText(from) +
                    " to " + offsetText(to),
                ErrorKind::Failed);
}

} // namespace x35
