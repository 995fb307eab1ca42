// The original: the dump as it was before the journal's first change, which restore writes back.

#include "change/journal.h"
#include "change/journal_detail.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/outside_changes.h"
#include "flash/crc_pass.h"

#include <map>

namespace x35 {

using namespace journal_detail;

namespace {

struct OriginalRange {
    uint64_t size = 0;
    std::string picture;
};

// Every range the original or a kept change wrote, by where it starts, with the most bytes written there
// and the first name it went by. A change rolled back or undone wrote nothing that is still in the dump.
std::map<uint64_t, OriginalRange> rangesOf(const ParsedJournal& j) {
    std::map<uint64_t, OriginalRange> ranges;
    const auto take = [&ranges](const JournalRecord::Range& r, uint64_t size) {
        auto [at, fresh] = ranges.try_emplace(r.offset, OriginalRange{size, r.picture});
        if (!fresh)
            at->second.size = std::max(at->second.size, size);
    };
    for (const JournalRecord::Range& r : j.original.ranges)
        take(r, r.oldBytes.size());
    for (const JournalRecord& record : j.records)
        if (record.state == RecordState::Committed)
            for (const JournalRecord::Range& r : record.ranges)
                take(r, r.oldBytes.size());
    return ranges;
}

WrittenBack summaryOf(const std::map<uint64_t, OriginalRange>& ranges) {
    WrittenBack out;
    for (const auto& [offset, r] : ranges)
        out.add(r.picture, r.size);
    return out;
}

} // namespace

Journal::Restoring Journal::restorePlan(PlanFor use, const Forecast* settled) const {
    Restoring out;
    const auto refuse = [&](const std::string& why) {
        out.refused = true;
        out.reason = "Refused to restore " + quoted(m_dump.path()) + ": " + why + "; nothing was written.";
        return out;
    };
    DumpAndJournal read = readDumpAndJournal(m_dump, m_path);
    std::vector<uint8_t>& image = read.image;
    LoadedJournal& j = read.journal;
    if (!j.exists)
        return refuse("it has no journal (" + quoted(m_path) + "), so how it was before is not known");
    if (j.parsed.status != ParsedJournal::Status::Ok) {
        if (use == PlanFor::Writing)
            throw Error(setAsideAndStop(m_path, j.parsed.status, j.parsed.problem), ErrorKind::Failed);
        throw Error(untrustedNotice(m_path, j.parsed.problem));
    }
    if (settled && settled->mark)
        for (JournalRecord& r : j.parsed.records)
            if (r.fileOffset == settled->mark->recordAt)
                r.state = settled->mark->state;
    const std::vector<JournalRecord>& records = j.parsed.records;
    if (const JournalRecord* r = unsettledRecord(records))
        return refuse("its last change (" + operationLabel(*r) +
                      ") was interrupted and has not been put right");
    const std::optional<Hash128> expected = expectedState(records);
    if (!expected && j.parsed.original.empty())
        return refuse("its journal holds no change");
    const bool known = !expected || matchesLastKnown(j.parsed, hashBytes(image));
    if (!known && !describesDump(j.parsed, image))
        return refuse("the flash is not as its journal's last change left it (another program changed it "
                      "since)");

    // The kept changes are taken back newest first, each from the state it left, as undo would; then the
    // original gives the bytes of the changes dropped before them.
    std::vector<uint8_t> original = image;
    const std::vector<const JournalRecord*> back = stepOrder(records, StepDirection::Back);
    const StepWalk walk = walkSteps(original, back, StepDirection::Back);
    // Outside-change hook: after another program's writes the dump is in none of the records' states;
    // the ranges the tool wrote get their first-seen bytes, and every other byte stays as it is.
    const bool around = walk.stopped && (!known || stepsAroundOutside(j.parsed, image));
    if (walk.stopped && !around) {
        const JournalRecord& r = *walk.stopped;
        const std::string which = changeName(r);
        return refuse(walk.startDiffers
                          ? which + " did not leave the flash as the changes after it found it"
                          : "the bytes of " + which + " would not give the flash its state before it");
    }
    if (around) {
        original = image;
        for (const JournalRecord* r : back)
            layOldBytes(original, *r);
    }
    layOriginal(original, j.parsed.original);
    if (around) {
        if (const auto pair = crcPairFor(original, m_dump.path()))
            std::copy(pair->begin(), pair->end(), original.begin() + static_cast<std::ptrdiff_t>(kStoredCrcOffset));
        const std::string kept = keptOutsideText(j.parsed, 0, "the journal's first change");
        out.said.push_back(kept.empty() ? "Kept what another program changed since the journal's first change."
                                        : kept);
    }

    for (const auto& [offset, r] : rangesOf(j.parsed)) {
        const auto from = original.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto to = from + static_cast<std::ptrdiff_t>(r.size);
        if (!std::equal(from, to, image.begin() + static_cast<std::ptrdiff_t>(offset)))
            out.plan.add(offset, std::vector<uint8_t>(from, to), r.picture);
    }
    return out;
}

std::optional<WrittenBack> Journal::keptOriginal() const {
    const LoadedJournal j = loadJournal(m_dump, m_path, RecordBytes::WithRanges);
    if (j.exists && j.parsed.status != ParsedJournal::Status::Ok)
        throw Error(untrustedNotice(m_path, j.parsed.problem));
    if (!j.exists || j.parsed.original.empty())
        return std::nullopt;
    return summaryOf(rangesOf(j.parsed));
}

} // namespace x35
