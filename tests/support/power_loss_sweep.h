#pragma once

// A command crashed at every point where a power loss could find the disk in a new state, with every
// tear pattern of the test disk (tests/support/fault_calls.h), and what it leaves checked against the
// promise: the dump is as before the command or as after it, an output file is the old one or the new
// one whole, and nothing else changes. A loss right after the command has returned must find all it did:
// what it reported as done is on the disk. The same promise holds when a read fails instead: each place
// of the program that reads a file of the folder is failed with EIO at its first, middle and last read.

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
    // The dump's journal may be one of them, for a command that rewrites it: then it must read back as the
    // old journal or the new one, whatever state its records are in, and it is never set aside.
    std::vector<std::string> outputs;
    // Whether the dump's journal must never be set aside: a loss during an append that writes nothing into
    // the dump has no reason to cost the history.
    bool keepsJournal = false;
};

struct SweepOptions {
    // Besides every sync, every write, truncation, rename, link and unlink is a point where the power goes.
    bool atChanges = true;
    std::vector<Tear> tears{std::begin(kTears), std::end(kTears)};
    // Besides, each place that reads a file of the folder fails once with EIO at its first, its middle and
    // its last read, the power kept on: the command may fail, but what it leaves must keep the promise as
    // after a loss, and a command that does not fail must have done all it does.
    bool atReads = true;
};

struct SweepResult {
    size_t points = 0;     // where the power went, each with every tear; the command's end is one of them
    size_t readPoints = 0; // reads failed, one run each
    size_t runs = 0;
    std::vector<std::string> broken; // one line per promise broken: the point, the tear and what was found
};

// Runs the command once as it is to learn the folder after it and where its points are; then, for every
// point and tear, puts the folder back as it was, runs the command until the power goes there (or to its
// end), lays the disk's state, checks it, settles the dump by opening it for writing (a WriteSession, as
// every writing command opens it), and checks again; and likewise for every read failed, without the
// laying. The folder must hold only regular files, all of them before the command's start; it is left as
// it was.
SweepResult sweepPowerLosses(const std::string& folder, const SweepCommand& command,
                             const SweepOptions& options = {});

} // namespace x35::test
