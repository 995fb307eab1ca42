// A disk that fails during a change through the writing session, and another program at work beside it.
// Each ends either in success with the dump as before or as after the command, or in an Error of one line
// with the dump as before it (recovery's own writes stay and are said), and the next opening for writing
// settles whatever is left.

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "change/write_session.h"
#include "flash/journal.h"
#include "flash/journal_place.h"
#include "flash/picture_table.h"
#include "pictures/picture_commands.h"
#include "tests/reliability/swept_commands.h"
#include "tests/support/power_loss_sweep.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace x35 {
namespace {

using test::CallKind;
using test::CallMatch;
using test::DumpHooks;
using test::SweepCommand;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

Bytes fileOrNothing(const std::string& path) {
    return test::fileExists(path) ? test::readFile(path) : Bytes{};
}

std::vector<std::string> namesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The next opening for writing settles what a failure left: it opens, and the journal holds no change
// still in flight.
void expectSettledByTheNextOpening(const std::string& dump) {
    try {
        WriteSession session(dump);
        for (const JournalChange& c : Journal(session.flash(), session.journalPlace().path).history())
            EXPECT_TRUE(isSettled(c.state)) << "change " << c.number << " is still in flight";
    } catch (const Error& e) {
        ADD_FAILURE() << "the next opening failed: " << e.what();
    }
}

SweepCommand skinInsert(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    const std::string skin = test::saveOtherSkin(dir);
    return {"skin-insert", [=] { test::insertSkin(dump, skin); }, dump, {}};
}

SweepCommand crcFix(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    test::makeCrcStale(dump);
    return {"crc --fix", [=] { test::fixCrc(dump); }, dump, {}};
}

// An import interrupted with part of it in the dump, settled by the opening.
SweepCommand recovery(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    test::changeThroughSession(dump, 0, 0x11);
    test::interruptImport(dir, dump, test::Tear::FirstSector);
    return {"recovery", [=] { test::openForWriting(dump, RecoveryOutcome::Kind::PutBack); }, dump, {}};
}

// Which read of the dump fails, counted over the command's reads of it from the opening on.
enum class Read {
    First,
    Middle,
    Last,
    WholeDump,      // the first that reads the whole dump
    FirstAfterWrite, // the first after the first write: the read back of what was written
    OfTheJournal,   // instead, the journal's first read
};

struct ReadRow {
    const char* name;
    SweepCommand (*prepare)(const TempDir&);
    Read read;
    bool endsAfter; // the dump is as after the command (else as before it)
    // What the error says besides the file and the offset; none: the command succeeds.
    std::vector<std::string> says;
    bool journalAsItWas; // byte for byte, and not set aside
};

void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.name;
}

const char* const kIoError = "Input/output error";
const char* const kKept = "The flash was left as it is and its journal kept.";

// Before reads failed as errors, a failed read of a skin-insert counted as zeros: 1,098 bytes of the pictures
// from 0xA0000 and the CRC pair ended as zeros while the message said the flash was rolled back, and a
// crc --fix wrote a wrong CRC. A read that fails in recovery must leave the journal as it is, never set it
// aside as another dump's.
const ReadRow kReadRows[] = {
    {"skin-insert, the first read", skinInsert, Read::First, false, {kIoError}, true},
    {"skin-insert, the middle read", skinInsert, Read::Middle, false, {kIoError}, true},
    // The session's last look at the dump, after the change was made and proved.
    {"skin-insert, the last read", skinInsert, Read::Last, true, {}, false},
    {"crc --fix, the first read", crcFix, Read::First, false, {kIoError}, true},
    {"crc --fix, the middle read", crcFix, Read::Middle, false, {kIoError}, true},
    {"crc --fix, the last read", crcFix, Read::Last, true, {}, false},
    {"recovery, the first read", recovery, Read::First, false, {kIoError}, true},
    {"recovery, the journal's read of the whole dump", recovery, Read::WholeDump, false, {kIoError, kKept}, true},
    {"recovery, the read of the journal", recovery, Read::OfTheJournal, false,
     {"Cannot read the journal", kIoError, kKept}, true},
    // The old bytes are written whole but cannot be proved: the record stays for the next opening.
    {"recovery, the read back of the bytes put back", recovery, Read::FirstAfterWrite, true,
     {kIoError, "The journal still holds the change, for the next command that opens the flash for writing"},
     true},
    // Recovery is done and marked; the session's first look at the dump fails after it.
    {"recovery, the last read", recovery, Read::Last, true,
     {kIoError, "was interrupted; the flash was put back as it was before it; nothing else was written."}, false},
};

class FailedRead : public testing::TestWithParam<ReadRow> {};

TEST_P(FailedRead, EndsInSuccessOrInAnErrorOfOneLineWithTheDumpAsBefore) {
    const ReadRow& row = GetParam();
    // A run on a disk that does not fail gives the dump after the command and the reads it makes.
    Bytes after;
    std::optional<size_t> wholeDump, afterWrite;
    size_t reads = 0;
    {
        const TempDir dir;
        const SweepCommand command = row.prepare(dir);
        DumpHooks calls(dir.path(), command.dump);
        const uint64_t size = std::filesystem::file_size(command.dump);
        calls.beforeRead = [&](int, size_t n, off_t) {
            if (n == size && !wholeDump)
                wholeDump = reads;
            ++reads;
        };
        calls.beforeWrite = [&](int) {
            if (!afterWrite)
                afterWrite = reads;
        };
        {
            const ScopedFileCalls installed(calls);
            command.run();
        }
        after = test::readFile(command.dump);
    }
    ASSERT_GT(reads, 2u);
    size_t nth = 0;
    switch (row.read) {
    case Read::First:
        nth = 0;
        break;
    case Read::Middle:
        nth = reads / 2;
        break;
    case Read::Last:
        nth = reads - 1;
        break;
    case Read::WholeDump:
        ASSERT_TRUE(wholeDump) << "the command never reads the whole dump";
        nth = *wholeDump;
        break;
    case Read::FirstAfterWrite:
        ASSERT_TRUE(afterWrite && *afterWrite < reads) << "the command reads nothing after it writes";
        nth = *afterWrite;
        break;
    case Read::OfTheJournal:
        break;
    }

    const TempDir dir;
    const SweepCommand command = row.prepare(dir);
    const std::string journal = journalPathOf(command.dump);
    const Bytes before = test::readFile(command.dump);
    const Bytes journalBefore = fileOrNothing(journal);
    const std::vector<std::string> namesBefore = namesIn(dir);
    DumpHooks calls(dir.path(), command.dump);
    size_t seen = 0;
    if (row.read == Read::OfTheJournal)
        calls.fail(CallMatch({CallKind::Pread}, kJournalSuffix), 0, EIO);
    else
        calls.beforeRead = [&](int, size_t, off_t) {
            if (seen++ == nth)
                calls.fail(CallMatch({CallKind::Pread}), 0, EIO);
        };
    std::optional<Error> error;
    try {
        const ScopedFileCalls installed(calls);
        command.run();
    } catch (const Error& e) {
        error = e;
    }

    if (row.says.empty()) {
        EXPECT_FALSE(error) << error->what();
    } else if (!error) {
        ADD_FAILURE() << "the command reported success";
    } else {
        const std::string text = error->what();
        EXPECT_EQ(error->kind(), ErrorKind::Failed) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << "more than one line: " << text;
        const std::string file = row.read == Read::OfTheJournal ? journal : command.dump;
        EXPECT_TRUE(test::contains(text, "Cannot read " + std::string(row.read == Read::OfTheJournal
                                                                          ? "the journal "
                                                                          : "") +
                                             quoted(file) + " at 0x"))
            << "the error does not name the file and the offset: " << text;
        for (const std::string& part : row.says)
            EXPECT_TRUE(test::contains(text, part)) << "missing \"" << part << "\" in: " << text;
    }
    EXPECT_TRUE(test::readFile(command.dump) == (row.endsAfter ? after : before))
        << "the dump is not as " << (row.endsAfter ? "after" : "before") << " the command";
    if (row.journalAsItWas) {
        EXPECT_EQ(fileOrNothing(journal), journalBefore) << "the journal changed";
        EXPECT_EQ(namesIn(dir), namesBefore) << "a file appeared, went, or was set aside";
    }
    expectSettledByTheNextOpening(command.dump);
    const Bytes settled = test::readFile(command.dump);
    EXPECT_TRUE(settled == before || settled == after) << "the next opening left a dump neither before nor after";
}

INSTANTIATE_TEST_SUITE_P(Rows, FailedRead, testing::ValuesIn(kReadRows), test::caseName<ReadRow>);

} // namespace
} // namespace x35
