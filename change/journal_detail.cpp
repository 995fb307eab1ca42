// What the journal's files share: setting a journal aside, naming a record, reading the dump with its
// journal, and a record's bytes committed through the one write path with its proof.

#include "change/journal_detail.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/commit.h"
#include "change/flash_pen.h"
#include "change/journal_file.h"
#include "change/write_plan.h"
#include "change/write_proof.h"

#include <optional>

namespace x35 {

namespace journal_detail {


std::string setAsideSuffix(ParsedJournal::Status status) {
    return status == ParsedJournal::Status::Damaged ? ".damaged" : ".foreign";
}

// The user's next run works on the flash as it is, with a new journal: the old one is kept beside it.
const char* const kStoppedText =
    " The command stopped there and wrote nothing; run it again to work on the flash as it is now.";

std::string setAsideAndStop(const std::string& path, ParsedJournal::Status status,
                            const std::string& problem) {
    const std::string aside = setJournalAside(path, setAsideSuffix(status));
    return "The journal " + quoted(path) + " " + problem + "; it was set aside as " + quoted(aside) +
           " and the flash left as it is." + kStoppedText;
}

std::string untrustedNotice(const std::string& path, const std::string& problem) {
    return "The journal " + quoted(path) + " " + problem +
           "; the next command that writes to the flash sets it aside and stops, writing nothing.";
}

Error keptAsItWas(const Error& e) {
    const std::string why = e.what();
    return Error(why + (why.ends_with('.') ? " " : ". ") +
                     "The flash was left as it is and its journal kept.",
                 ErrorKind::Failed);
}

std::string operationLabel(const JournalRecord& record) {
    const std::string label = changeLabel(changeOf(record));
    if (record.state == RecordState::Undoing)
        return "undo of " + label;
    if (record.state == RecordState::Redoing)
        return "redo of " + label;
    return label;
}

std::string changeName(const JournalRecord& record) {
    return "change " + std::to_string(record.number) + " (" + changeLabel(changeOf(record)) + ")";
}

DumpAndJournal readDumpAndJournal(const FullFlash& dump, const std::string& path,
                                  const std::vector<uint8_t>* image) {
    try {
        DumpAndJournal read;
        read.given = image;
        if (!image)
            read.read = readWholeDump(dump);
        read.journal = loadJournal(dump, path, RecordBytes::WithRanges, &read.image());
        return read;
    } catch (const Error& e) {
        throw keptAsItWas(e);
    }
}

namespace {

// The proof of a record's bytes, and the seam where the caller marks the record before the first write.
class RecordProof final : public CommitObserver {
public:
    RecordProof(RecordWrite& how, const std::function<void()>& beforeFirstWrite)
        : m_how(how), m_beforeFirstWrite(beforeFirstWrite) {}

    void beforeFirstWrite(FullFlash& flash, const WritePlan& plan) override {
        m_proof.emplace(flash, plan.ranges);
        m_how.started = true;
        if (m_beforeFirstWrite)
            m_beforeFirstWrite();
    }
    void afterSync(FullFlash& flash, const WritePlan&) override {
        try {
            m_proof->check(flash);
        } catch (const Error&) {
            m_how.proofFailed = true;
            m_how.outsideChanged = m_proof->outsideChanged();
            throw;
        }
    }

private:
    RecordWrite& m_how;
    const std::function<void()>& m_beforeFirstWrite;
    std::optional<WriteProof> m_proof;
};

} // namespace

void layRecordBytes(std::vector<uint8_t>& image, const JournalRecord& record, ChangeSide side) {
    if (side == ChangeSide::Before)
        layOldBytes(image, record);
    else
        layNewBytes(image, record);
}

WritePlan recordBytesPlan(const JournalRecord& record, ChangeSide side) {
    // A plan's later range wins where two overlap, so the old bytes go last range first.
    WritePlan plan;
    if (side == ChangeSide::Before)
        for (auto r = record.ranges.rbegin(); r != record.ranges.rend(); ++r)
            plan.add(r->offset, r->oldBytes, r->picture);
    else
        for (const JournalRecord::Range& r : record.ranges)
            plan.add(r.offset, r.newBytes, r.picture);
    return plan;
}

void commitRecordBytes(FullFlash& dump, const JournalRecord& record, ChangeSide side, RecordWrite& how,
                       const std::function<void()>& beforeFirstWrite) {
    how = {};
    RecordProof proof(how, beforeFirstWrite);
    commitPlan(dump, checkPlan(dump, recordBytesPlan(record, side), CrcRule::Off), proof);
}

} // namespace journal_detail

} // namespace x35
