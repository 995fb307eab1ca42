#pragma once

#include "base/error.h"
#include "change/journal_types.h"
#include "flash/crc_pass.h"

#include <optional>
#include <string>
#include <vector>

namespace x35 {

// What became of the CRC pass that follows a writing command.
struct CrcStep {
    enum class State {
        NotReached, // the command stopped before it
        Ran,        // computed; the pair was written when it was stale (result->wrote)
        Skipped,    // see why: AutoCRC off, a version below 0x14, or below 0x20 (no CRC to keep)
        Failed,     // see why: a damaged block table, a pair that does not read back, a write that failed
    };
    enum class Skip { None, AutoCrcOff, BelowAutoCrcVersion, NoCrc };
    State state = State::NotReached;
    Skip skip = Skip::None;
    std::string why;
    // What the pass computed and read; also set for a pass gated below 0x20 (gated) and for a failure
    // after computing (the window's labels show it either way).
    std::optional<CrcResult> result;

    static CrcStep ran(CrcResult result);
    static CrcStep skipped(Skip skip, std::string why, std::optional<CrcResult> result = std::nullopt);
    static CrcStep failed(std::string why, std::optional<CrcResult> result = std::nullopt);
};

// The common part of every command's result: how it ended, the CRC step, and the messages to show, in the
// order they arose (a refusal and then a failing CRC pass are both there). The command line turns the
// kind into an exit code and the window into its messages, each in one place.
struct CommandOutcome {
    // None while the command did its work; otherwise how it stopped, with the kinds an Error has.
    std::optional<ErrorKind> kind;
    CrcStep crc;
    std::vector<std::string> messages;
    // The longer form of a refusal or failure for the command line, which can say more than the
    // window's fixed texts (which sizes, which hard IDs). Empty when there is nothing to add.
    std::string detail;

    // Undo and redo: the changes stepped over, in the order taken; after a failed step the ones taken
    // before it, which stay done.
    std::vector<JournalChange> stepped;
    // A failed undo or redo whose step could not be written or taken back whole: part of it may be in the
    // dump until the next opening for writing settles it from the journal.
    bool unsettled = false;
    // Recovery on opening a dump for writing: what it did (its message says so), and the bytes it wrote
    // back or wrote to finish the step (only when recoveryWrote()).
    RecoveryKind recovered = RecoveryKind::Clean;
    uint64_t bytesPutBack = 0;
    bool recoveryWrote() const { return recovered == RecoveryKind::PutBack || recovered == RecoveryKind::Finished; }
    // Restore: what it wrote back, or in a dry run would.
    WrittenBack writtenBack;
    // The dump's stored CRC is stale, and the refusal left it so (see noteStaleCrc): each front end words
    // the way to correct it.
    bool crcStale = false;
    // A command that writes files beside the dump (a sheet's pages, every picture exported): their paths, in
    // the order written.
    std::vector<std::string> outputs;

    // Records a refusal or failure; the first one decides the kind.
    void stop(ErrorKind why, std::string message, std::string longer = {});
    bool done() const { return !kind; }
    bool refused() const { return kind == ErrorKind::Refused; }
    bool failed() const { return kind == ErrorKind::Failed; }
    // The first message: a refusal's or failure's reason, or what recovery did; empty when there is none.
    std::string reason() const { return messages.empty() ? std::string() : messages.front(); }
    // Records the CRC step; a failing one turns a successful command into a failed one.
    void setCrc(CrcStep step);
};

} // namespace x35
