#pragma once

// A command crashed at every point where a power loss could find the disk in a new state, with every
// tear pattern of the test disk (tests/support/fault_calls.h), and what it leaves checked against the
// promise: the dump is as before the command or as after it, an output file is the old one or the new
// one whole, and nothing else changes. A loss right after the command has returned must find all it did:
// what it reported as done is on the disk.

#include "tests/support/fault_calls.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace x35::test {

// One command as the sweep runs it: in this process, start to end, on the files of one folder.
struct SweepCommand {
    std::string name;
    std::function<void()> run;
    // The dump it writes, or none. After a loss it is as before or as after the command; a dump in between
    // only while its journal holds an unsettled record, and opening it for writing (which recovers) must
    // then settle it to one of the two. Its journal may change, and journals set aside may appear.
    std::string dump;
    // Files it writes besides: each is the old file (or missing, when it was) or the new one, whole.
    std::vector<std::string> outputs;
};

struct SweepOptions {
    // Besides every sync, every write, truncation, rename, link and unlink is a point where the power goes.
    bool atChanges = true;
    std::vector<Tear> tears{std::begin(kTears), std::end(kTears)};
};

struct SweepResult {
    size_t points = 0; // where the power went, each with every tear; the command's end is one of them
    size_t runs = 0;
    std::vector<std::string> broken; // one line per promise broken: the point, the tear and what was found
};

// Runs the command once as it is to learn the folder after it and where its points are; then, for every
// point and tear, puts the folder back as it was, runs the command until the power goes there (or to its
// end), lays the disk's state, checks it, settles the dump by opening it for writing, and checks again. The
// folder must hold only regular files, all of them before the command's start; it is left as it was.
SweepResult sweepPowerLosses(const std::string& folder, const SweepCommand& command,
                             const SweepOptions& options = {});

} // namespace x35::test
