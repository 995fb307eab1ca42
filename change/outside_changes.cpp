#include "change/outside_changes.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/journal_file.h"
#include "change/journal_detail.h"
#include "change/journal_trust.h"
#include "flash/crc_pass.h"
#include "flash/flash_view.h"

#include <algorithm>
#include <ctime>

namespace x35 {

using namespace journal_detail;

namespace {

// Adds bytes at the end of the journal; one of an older format is rewritten whole in this one first, so
// that no reader of that format meets records it does not know.
void appendToCurrent(const FullFlash& dump, const std::string& path, const LoadedJournal& heads,
                     std::span<const uint8_t> bytes) {
    if (heads.parsed.version == kJournalFormatVersion) {
        appendToJournal(path, heads.parsed.validLength, bytes);
        return;
    }
    const LoadedJournal j = loadJournal(dump, path, RecordBytes::WithRanges);
    if (j.parsed.status != ParsedJournal::Status::Ok)
        throw Error("The journal " + quoted(path) + " " + j.parsed.problem, ErrorKind::Failed);
    std::vector<uint8_t> whole = encodeJournalHeader(dump.size(), j.parsed.original.encodedSize());
    const std::vector<uint8_t> original = encodeOriginal(j.parsed.original);
    whole.insert(whole.end(), original.begin(), original.end());
    for (const JournalRecord& r : j.parsed.records) {
        const std::vector<uint8_t> record = encodeRecord(r);
        whole.insert(whole.end(), record.begin(), record.end());
    }
    whole.insert(whole.end(), bytes.begin(), bytes.end());
    replaceJournalFile(path, whole);
}

} // namespace

namespace {

// The journal read and judged before anything is written: a read that fails says both were left as they are.
LoadedJournal loadToCheck(const FullFlash& dump, const std::string& path, const std::vector<uint8_t>* image) {
    try {
        return loadJournal(dump, path, RecordBytes::HeadsOnly, image);
    } catch (const Error& e) {
        throw keptAsItWas(e);
    }
}

} // namespace

std::string setAsideIfNotThisDumps(const FullFlash& dump, const std::string& journalPath) {
    const LoadedJournal j = loadToCheck(dump, journalPath, nullptr);
    if (!j.exists || !j.rangesForeign || j.unsettled)
        return {};
    const std::string aside = setJournalAside(journalPath, ".foreign");
    return "The journal " + quoted(journalPath) + " " + j.parsed.problem + "; with no change left to settle, "
           "it was set aside as " + quoted(aside) + " and a new one is begun.";
}

namespace journal_detail {

bool describesDump(const ParsedJournal& j, const std::vector<uint8_t>& image) {
    if (matchesLastKnown(j, hashBytes(image)))
        return true;
    // Without a map (a journal of an older format) nothing tells where another program wrote; the
    // journal's ranges were judged this dump's pictures, and its changes are kept.
    if (!j.map)
        return true;
    // Another program's edits touch a few blocks; another firmware's dump under the same name differs
    // nearly everywhere, and the journal's changes say nothing about it.
    return changedBlocks(*j.map, mapOf(image)).size() * 2 <= j.map->blocks.size();
}

} // namespace journal_detail

OutsideNotice noticeOutsideChange(const FullFlash& dump, const std::string& journalPath,
                                  const std::vector<uint8_t>& image, Noticing noticing, const DumpMap* map) {
    const LoadedJournal j = loadToCheck(dump, journalPath, &image);
    // A torn record of an outside change is written over by the one recorded afresh.
    if (!j.exists || j.parsed.status != ParsedJournal::Status::Ok || (j.parsed.tornTail && !j.parsed.tornOutside) ||
        unsettledRecord(j.parsed.records) || (j.parsed.records.empty() && !j.parsed.map))
        return {};
    const Hash128 now = map ? map->whole : hashBytes(image);
    if (matchesLastKnown(j.parsed, now))
        return {};

    const DumpMap found = map ? *map : mapOf(image);
    const std::vector<uint32_t> changed = j.parsed.map ? changedBlocks(*j.parsed.map, found) : std::vector<uint32_t>{};
    OutsideNotice out;
    if (!describesDump(j.parsed, image)) {
        if (noticing == Noticing::FindOnly) {
            out.setAside = true;
            return out;
        }
        const std::string aside = setJournalAside(journalPath, ".foreign");
        // Only a map says the dump is not described.
        const std::string how = std::to_string(changed.size()) + " of its " +
                                std::to_string(found.blocks.size()) + " blocks differ from the flash the journal knew";
        out.text = "The journal " + quoted(journalPath) + " does not describe this flash at all (" + how +
                   ": was another file copied over it?); with no change left to settle, it was set aside as " +
                   quoted(aside) + " and a new one is begun.";
        out.setAside = true;
        return out;
    }

    const JournalRecord record = outsideRecordOf(j.parsed, image, found);
    out.blocks = rangesOfBlocks(changed, image.size());
    if (noticing == Noticing::FindOnly)
        return out;
    appendToCurrent(dump, journalPath, j, encodeRecord(record));
    out.text = "Another program changed " + quoted(dump.path()) + " since the journal last saw it: " +
               outsideChangeText(changeOf(record)) + "; recorded as change " + std::to_string(record.number) +
               " of its history.";
    return out;
}

namespace {

bool appendMap(const std::string& journalPath, const FullFlash& dump, const std::vector<uint8_t>& image,
               const DumpMap* map) {
    try {
        const LoadedJournal j = loadJournal(dump, journalPath, RecordBytes::HeadsOnly, &image);
        if (!j.exists || j.parsed.status != ParsedJournal::Status::Ok || j.parsed.tornTail ||
            j.parsed.version != kJournalFormatVersion || unsettledRecord(j.parsed.records))
            return false;
        const DumpMap now = map ? *map : mapOf(image);
        if (j.parsed.map && j.parsed.map->whole == now.whole)
            return true;
        appendToJournal(journalPath, j.parsed.validLength, encodeMap(now));
        return true;
    } catch (const Error&) {
        return false;
    }
}

} // namespace

bool appendMapOf(const std::string& journalPath, const FullFlash& dump, const std::vector<uint8_t>& image) {
    return appendMap(journalPath, dump, image, nullptr);
}

bool appendMapOf(const std::string& journalPath, const FullFlash& dump, const DumpImage& image) {
    return appendMap(journalPath, dump, image.bytes, &image.map);
}

} // namespace x35

namespace x35::journal_detail {

bool stepsAroundOutside(const ParsedJournal& j, const std::vector<uint8_t>& image) {
    return std::any_of(j.records.begin(), j.records.end(),
                       [](const JournalRecord& r) { return r.state == RecordState::Outside; }) &&
           matchesLastKnown(j, hashBytes(image));
}

std::string keptOutsideText(const ParsedJournal& j, uint64_t fileOffset, const std::string& since) {
    std::vector<JournalChange::Range> blocks;
    for (const JournalRecord& r : j.records)
        if (r.state == RecordState::Outside && r.fileOffset > fileOffset)
            for (const JournalRecord::Range& range : r.ranges)
                blocks.push_back({range.offset, range.size(), {}});
    if (blocks.empty())
        return {};
    std::sort(blocks.begin(), blocks.end(),
              [](const JournalChange::Range& a, const JournalChange::Range& b) { return a.offset < b.offset; });
    return "Kept what another program changed since " + since + ": " + blocksText(blocks) + ".";
}

StepsAround planStepsAround(const FullFlash& dump, const ParsedJournal& j, std::vector<uint8_t>& image,
                            const std::vector<const JournalRecord*>& chain, StepDirection direction,
                            Overlap overlap) {
    const bool back = direction == StepDirection::Back;
    StepsAround out;
    std::vector<std::string> overwritten;
    bool crcAfresh = false;
    std::vector<uint8_t> expected; // one buffer for every step: each fills it anew
    for (const JournalRecord* r : chain) {
        JournalRecord step = *r;
        // The bytes of the change's own ranges that are not what it left there (undo) or found there
        // (redo): another program wrote them. The CRC pair is computed afresh anyway, so it is nobody's.
        expected.assign(image.begin(), image.end());
        layRecordBytes(expected, *r, back ? ChangeSide::After : ChangeSide::Before);
        std::vector<std::string> changed;
        for (const JournalRecord::Range& range : r->ranges) {
            if (range.picture == kCrcRangeName)
                continue;
            const auto from = static_cast<std::ptrdiff_t>(range.offset);
            const auto to = from + static_cast<std::ptrdiff_t>(range.size());
            const std::string name = range.picture.empty() ? "the bytes at " + offsetText(range.offset)
                                                           : range.picture;
            if (!std::equal(image.begin() + from, image.begin() + to, expected.begin() + from) &&
                std::find(changed.begin(), changed.end(), name) == changed.end())
                changed.push_back(name);
        }
        if (!changed.empty() && overlap == Overlap::Refuse) {
            std::string names;
            for (size_t i = 0; i < changed.size(); ++i)
                names += (i == 0 ? "" : i + 1 == changed.size() ? " and " : ", ") + changed[i];
            out.refusal = names + (changed.size() == 1 ? " was" : " were") + " changed by another program since " +
                          changeName(*r) + "; " + (back ? "undoing" : "redoing") +
                          " would lose that change (--force writes the change's " + (back ? "old" : "new") +
                          " bytes over it)";
            return out;
        }
        overwritten.insert(overwritten.end(), changed.begin(), changed.end());
        // The step starts from what the dump holds now, so that the proof and a step taken back see it.
        for (JournalRecord::Range& range : step.ranges) {
            const auto from = image.begin() + static_cast<std::ptrdiff_t>(range.offset);
            std::vector<uint8_t>& start = back ? range.newBytes : range.oldBytes;
            start.assign(from, from + static_cast<std::ptrdiff_t>(range.size()));
        }
        layRecordBytes(image, step, back ? ChangeSide::Before : ChangeSide::After);
        // The pair the change wrote or found fitted bytes another program has changed since.
        crcAfresh = takeCrcAfresh(image, step, !back, dump.path()) || crcAfresh;
        out.steps.push_back(std::move(step));
    }
    if (const std::string kept = keptOutsideText(j, chain.front()->fileOffset, changeName(*chain.front()));
        !kept.empty())
        out.said.push_back(kept);
    if (!overwritten.empty()) {
        std::string names;
        for (size_t i = 0; i < overwritten.size(); ++i)
            names += (i == 0 ? "" : ", ") + overwritten[i];
        out.said.push_back(std::string("Wrote the change's ") + (back ? "old" : "new") +
                           " bytes over what another program changed in " + names + " (--force).");
    }
    if (crcAfresh)
        out.said.push_back("The CRC is the one the flash's bytes now need, as the CRC pass computes it.");
    return out;
}

} // namespace x35::journal_detail
