#pragma once

// A change journaled the short way, for the tools that make dumps with a history to work on: the tests,
// the fuzz seeds and the benchmarks. It has no proof and no check of the dump against what was seen;
// the programs change a dump only through the writing session (change/write_session.h).

#include "change/journal.h"

#include <cstddef>
#include <span>
#include <string>

namespace x35 {

// The journal's writes, which in the programs only the writing session reaches: for the journal's own
// tests (an interrupted change planted, recovery and the steps of undo and redo run below the session)
// and for journaledWrite.
class JournalPeer {
public:
    // The journal where locateJournal finds it.
    static JournaledCommit begin(FullFlash& dump, const std::string& command, std::span<const JournalRange> ranges,
                                 const std::string& arguments = {});
    // With the dump's bytes and map held by the caller, as the writing session holds them: the record is
    // made from image instead of a read of the dump, and image becomes the dump after the change.
    static JournaledCommit begin(FullFlash& dump, const std::string& command, std::span<const JournalRange> ranges,
                                 DumpImage& image);
    static CommandOutcome recover(FullFlash& dump);
    static CommandOutcome undo(FullFlash& dump, size_t steps, Overlap overlap = Overlap::Refuse);
    static CommandOutcome redo(FullFlash& dump, size_t steps, Overlap overlap = Overlap::Refuse);
};

// begin, every range written, sync, markCommitted; rolls back and rethrows when a write fails. With an
// image, the record is made from it (see JournalPeer::begin).
void journaledWrite(FullFlash& dump, const std::string& command, std::span<const JournalRange> ranges,
                    DumpImage* image = nullptr);

} // namespace x35
