// The original: the dump as it was before the journal's first change, which restore writes back.

#include "change/journal.h"
#include "change/journal_detail.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/outside_changes.h"
#include "flash/crc_pass.h"

#include <algorithm>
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

// A stretch of the dump restore leaves as it is, and the picture it belongs to.
struct Kept {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string picture;
};

bool meets(uint64_t offset, uint64_t size, const JournalRecord::Range& block) {
    return offset < block.offset + block.size() && block.offset < offset + size;
}

std::string namesText(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

void addName(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

std::string rangeName(const std::string& picture, uint64_t offset) {
    return picture.empty() ? "the bytes at " + offsetText(offset) : picture;
}

// The ranges of the tool's that another program changed since the tool last wrote them: a range of the
// newest committed change to write a byte whose bytes are no longer what it wrote there, and a range only
// the original holds (the change that wrote it dropped) that an outside change's block meets, since what
// the tool left there is not known. The CRC pair is computed afresh, so it is nobody's.
std::vector<Kept> changedSinceTheTool(const ParsedJournal& j, const std::vector<uint8_t>& image,
                                      const std::vector<const JournalRecord*>& newestFirst) {
    std::vector<Kept> kept;
    std::vector<bool> covered(image.size());
    for (const JournalRecord* r : newestFirst)
        for (const JournalRecord::Range& range : r->ranges) {
            bool changed = false;
            for (uint64_t i = 0; i < range.newBytes.size(); ++i) {
                const uint64_t at = range.offset + i;
                if (!covered[at])
                    changed = changed || image[at] != range.newBytes[i];
                covered[at] = true;
            }
            if (changed && range.picture != kCrcRangeName)
                kept.push_back({range.offset, range.newBytes.size(), range.picture});
        }
    for (const JournalRecord::Range& range : j.original.ranges) {
        if (range.picture == kCrcRangeName)
            continue;
        const uint64_t size = range.oldBytes.size();
        const bool unknown = std::any_of(covered.begin() + static_cast<std::ptrdiff_t>(range.offset),
                                         covered.begin() + static_cast<std::ptrdiff_t>(range.offset + size),
                                         [](bool c) { return !c; });
        const bool met = std::any_of(j.records.begin(), j.records.end(), [&](const JournalRecord& r) {
            return r.state == RecordState::Outside &&
                   std::any_of(r.ranges.begin(), r.ranges.end(),
                               [&](const JournalRecord::Range& b) { return meets(range.offset, size, b); });
        });
        if (unknown && met)
            kept.push_back({range.offset, size, range.picture});
    }
    return kept;
}

// restore --all, row by row of the outside changes: what of each the kept original and the tool's ranges
// give back, and what the journal keeps no old bytes of.
std::vector<std::string> putBackText(const ParsedJournal& j, const std::map<uint64_t, OriginalRange>& ranges) {
    std::vector<std::string> said;
    for (const JournalRecord& r : j.records) {
        if (r.state != RecordState::Outside)
            continue;
        std::vector<std::string> met;
        bool whole = !r.ranges.empty();
        for (const JournalRecord::Range& block : r.ranges) {
            uint64_t inside = 0;
            for (const auto& [offset, range] : ranges)
                if (meets(offset, range.size, block)) {
                    addName(met, rangeName(range.picture, offset));
                    inside += std::min(offset + range.size, block.offset + block.size()) -
                              std::max(offset, block.offset);
                }
            // Ranges of the tool's do not overlap within one block but where the same picture was written
            // twice, which counts it once by where it starts.
            whole = whole && inside >= block.size();
        }
        const std::string row = "change " + std::to_string(r.number) + " (" + outsideChangeText(changeOf(r)) + ")";
        if (met.empty())
            said.push_back("Could not put back " + row + ": the journal keeps no old bytes of it, outside every "
                                                        "range the tool wrote.");
        else if (whole)
            said.push_back("Put back " + row + " with the first-seen bytes of " + namesText(met) + ".");
        else
            said.push_back("Put back " + row + " in " + namesText(met) +
                           " only; the journal keeps no old bytes of the rest of its blocks, which stay as "
                           "another program left them.");
    }
    return said;
}

} // namespace

Journal::Restoring Journal::restorePlan(PlanFor use, const Forecast* settled, RestoreScope scope,
                                        const std::vector<uint8_t>* given) const {
    Restoring out;
    const auto refuse = [&](const std::string& why) {
        out.refused = true;
        out.reason = "Refused to restore " + quoted(m_dump.path()) + ": " + why + "; nothing was written.";
        return out;
    };
    DumpAndJournal read = readDumpAndJournal(m_dump, m_path, given);
    const std::vector<uint8_t>& image = read.image();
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
    // A dry run finds the other program's change that the real run's opening records first, as its row.
    if (!known && j.parsed.map)
        j.parsed.records.push_back(outsideRecordOf(j.parsed, image, mapOf(image)));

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
        // Where another program changed a range of the tool's since, restore keeps that program's bytes
        // there, as an undo keeps them; --all writes the first-seen bytes over them.
        std::vector<std::string> keptNames;
        if (scope == RestoreScope::ToolsRanges)
            for (const Kept& k : changedSinceTheTool(j.parsed, image, back)) {
                const auto from = image.begin() + static_cast<std::ptrdiff_t>(k.offset);
                std::copy(from, from + static_cast<std::ptrdiff_t>(k.size),
                          original.begin() + static_cast<std::ptrdiff_t>(k.offset));
                addName(keptNames, rangeName(k.picture, k.offset));
            }
        if (const auto pair = crcPairFor(original, m_dump.path()))
            std::copy(pair->begin(), pair->end(), original.begin() + static_cast<std::ptrdiff_t>(kStoredCrcOffset));
        if (scope == RestoreScope::All) {
            out.said = putBackText(j.parsed, rangesOf(j.parsed));
        } else {
            const std::string kept = keptOutsideText(j.parsed, 0, "the journal's first change");
            out.said.push_back(kept.empty() ? "Kept what another program changed since the journal's first change."
                                            : kept);
            if (!keptNames.empty())
                out.said.push_back("Kept " + namesText(keptNames) + " as another program left " +
                                   (keptNames.size() == 1 ? "it" : "them") +
                                   " since the tool wrote there (--all writes the first-seen bytes over that).");
        }
        out.said.push_back("The CRC is the one the flash's bytes now need, as the CRC pass computes it.");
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
