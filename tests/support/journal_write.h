#pragma once

// A change journaled the short way, for the tools that make dumps with a history to work on: the tests,
// the fuzz seeds and the benchmarks. It has no proof and no check of the dump against what was seen;
// the programs change a dump only through the writing session (change/write_session.h).

#include "change/journal.h"

#include <span>
#include <string>

namespace x35 {

// begin, every range written, sync, markCommitted; rolls back and rethrows when a write fails.
void journaledWrite(FullFlash& dump, const std::string& command, std::span<const JournalRange> ranges);

} // namespace x35
