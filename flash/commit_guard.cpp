/*
 * Turns a write plan into journal ranges and surrounds its commit with two optional parts, a
 * journal record and a proof. beforeFirstWrite fills m_commit and m_proof, and the later calls go
 * by whether these hold a value. A proof that fails in afterSync and a write reported to
 * afterFailure both end in rollBack, which uses the record up.
 */
#include "flash/commit_guard.h"

#include "base/error.h"

#include <algorithm>

namespace x35 {

std::vector<JournalRange> journalRangesOf(const WritePlan& plan) {
    std::vector<JournalRange> ranges;
    ranges.reserve(plan.ranges.size());
    for (const WriteRange& r : plan.ranges) {
        if (r.bytes.empty())
            continue;
        // A range inside one recorded before it is laid over that one's bytes: a record's ranges start
        // where a picture starts, and a later range wins where two meet, as in the dump.
        const auto outer = std::find_if(ranges.begin(), ranges.end(), [&](const JournalRange& q) {
            // Only full containment folds: with q covering 0x100 to 0x110, eight bytes at 0x108
            // fit, while nine reach 0x111 and get a range of their own.
            return q.offset <= r.offset && r.offset + r.bytes.size() <= q.offset + q.bytes.size();
        });
        if (outer != ranges.end()) {
            // The test above keeps the difference from going negative and the copy inside the
            // outer bytes: 0x108 in a range at 0x100 lands at index 8. The outer range keeps its
            // own picture name.
            std::copy(r.bytes.begin(), r.bytes.end(),
                      outer->bytes.begin() + static_cast<std::ptrdiff_t>(r.offset - outer->offset));
            continue;
        }
        ranges.push_back({r.offset, r.bytes, r.picture});
    }
    return ranges;
}

namespace {

std::string summaryOf(const WritePlan& plan) {
    std::vector<std::string> pictures;
    bool crc = false;
    for (const WriteRange& r : plan.ranges) {
        if (r.picture == kCrcRangeName)
            crc = true;
        else if (std::find(pictures.begin(), pictures.end(), r.picture) == pictures.end())
            pictures.push_back(r.picture);
    }
    // Names are counted once however many ranges share them; with none, the "0 pictures" built
    // here is replaced below.
    std::string what =
        pictures.size() == 1 ? pictures.front() : std::to_string(pictures.size()) + " pictures";
    if (pictures.empty())
        what = crc ? kCrcRangeName : "bytes";
    else if (crc)
        what += std::string(" and ") + kCrcRangeName;
    return what + " (" + std::to_string(plan.byteCount()) + " bytes)";
}

} // namespace

CommitGuard::CommitGuard(std::string command, GuardOptions options)
    : m_command(std::move(command)), m_options(options) {}

void CommitGuard::beforeFirstWrite(FullFlash& flash, const WritePlan& plan) {
    // Cleared before anything can throw, so a refused start leaves no earlier record for rollBack
    // to act on.
    m_commit.reset();
    m_proof.reset();
    m_leftWritten.clear();
    if (m_options.proof)
        m_proof.emplace(flash, plan.ranges);
    if (m_options.journal) {
        m_commit.emplace(Journal(flash).begin(m_command, journalRangesOf(plan)));
        if (!m_commit->notice().empty())
            m_notices.push_back(m_commit->notice());
    }
}

std::string CommitGuard::rollBack(bool outsideChanged) {
    if (!m_commit)
        return {};
    std::optional<JournaledCommit> commit = std::move(m_commit);
    // A moved-from optional still holds a value; without the reset a second call would pass the
    // check above.
    m_commit.reset();
    try {
        commit->rollBack();
    } catch (const Error& again) {
        return "Writing the old bytes back from the journal failed too (" + std::string(again.what()) +
               "); the next command that opens the flash for writing puts it back.";
    }
    if (outsideChanged)
        return "The ranges written were put back from the journal; the bytes that changed outside them were "
               "not written by this tool and the journal does not hold them, so they stay as they are.";
    return "The change was rolled back from the journal: the flash is as it was before it.";
}

void CommitGuard::afterSync(FullFlash& flash, const WritePlan& plan) {
    if (m_proof) {
        try {
            m_proof->check(flash);
        } catch (const Error& e) {
            if (!m_commit) {
                // Set before the throw, so that leftWritten() can be read once the error is
                // caught.
                m_leftWritten = summaryOf(plan);
                throw Error(std::string(e.what()) + ". The bytes written stay in the dump (" + m_leftWritten +
                                "), since there is no journal to take them back.",
                            e.kind());
            }
            const std::string putBack = rollBack(m_proof->outsideChanged());
            throw Error(std::string(e.what()) + "." + (putBack.empty() ? "" : " " + putBack), e.kind());
        }
    }
    if (m_commit) {
        // If this throws, m_commit still holds the record.
        m_commit->markCommitted();
        m_commit.reset();
    }
}

std::string CommitGuard::afterFailure(FullFlash&, const WritePlan&) {
    return rollBack(false);
}

} // namespace x35
