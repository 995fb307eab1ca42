#pragma once

// What stands around every commit of a writing command, in both programs: the journal, so that an
// interrupted change can be put back and a finished one undone, and the proof that the write changed
// only what it should. A command hands one CommitGuard to its CommitSettings (or to the CRC pass).

#include "flash/journal.h"
#include "flash/write_plan.h"
#include "flash/write_proof.h"

#include <optional>
#include <string>
#include <vector>

namespace x35 {

struct GuardOptions {
    bool journal = true; // off: --no-journal, for batch work on copies
    bool proof = true;   // off only to measure what the proof costs
};

class CommitGuard final : public CommitObserver {
public:
    explicit CommitGuard(std::string command, GuardOptions options = {});

    // The order, as the journal needs it: the proof hashes the outside; the journal's record is flushed
    // (refusing the change before its first byte when it cannot be); then commitPlan writes and syncs;
    // then the proof reads back and hashes again; only then is the record marked committed. A proof
    // that fails, or a write that fails part-way, rolls the dump back from the record.
    void beforeFirstWrite(FullFlash& flash, const WritePlan& plan) override;
    void afterSync(FullFlash& flash, const WritePlan& plan) override;
    std::string afterFailure(FullFlash& flash, const WritePlan& plan) override;

    bool journaled() const { return m_options.journal; }
    // What a failed commit left written in the dump with nothing to take it back (no journal):
    // "508 pictures and the CRC (200783 bytes)"; empty when nothing stays.
    const std::string& leftWritten() const { return m_leftWritten; }
    // What the journal said on the way (an old journal set aside), for the user, in order.
    const std::vector<std::string>& notices() const { return m_notices; }

private:
    // Writes the old bytes back; what to add to the error, whether it worked or not.
    std::string rollBack(bool outsideChanged);

    std::string m_command;
    GuardOptions m_options;
    std::optional<JournaledCommit> m_commit;
    std::optional<WriteProof> m_proof;
    std::vector<std::string> m_notices;
    std::string m_leftWritten;
};

// The plan's ranges as the journal records them.
std::vector<JournalRange> journalRangesOf(const WritePlan& plan);

} // namespace x35
