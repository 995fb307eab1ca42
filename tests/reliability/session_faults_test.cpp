// A disk that fails during a change through the writing session, and another program at work beside it.
// Each ends either in success with the dump as before or as after the command, or in an Error of one line
// with the dump as before it (recovery's own writes stay and are said), and the next opening for writing
// settles whatever is left.

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "change/journal.h"
#include "change/journal_place.h"
#include "flash/picture_table.h"
#include "pictures/picture_commands.h"
#include "tests/reliability/swept_commands.h"
#include "tests/support/power_loss_sweep.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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
        for (const JournalChange& c : session.history())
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
    return {"recovery", [=] { test::openForWriting(dump, RecoveryKind::PutBack); }, dump, {}};
}

// Which read of the dump fails, counted over the command's reads of it from the opening on.
enum class Read {
    First,
    Middle,
    Last,
    WholeDump,       // the first that reads the whole dump
    FirstAfterWrite, // the first after the first write: the read back of what was written
    OfTheJournal,    // instead, the journal's first read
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
const char* const kRolledBack = "The change was rolled back from the journal: the flash is as it was before it.";

// A read that fails is an error, never zeros: zeros taken for what a skin-insert reads would end up over
// its pictures and the CRC pair, and a crc --fix would write a CRC computed over them. A read that fails
// in recovery leaves the journal as it is, never set aside as another dump's.
const ReadRow kReadRows[] = {
    {"skin-insert, the first read", skinInsert, Read::First, false, {kIoError}, true},
    {"skin-insert, the middle read", skinInsert, Read::Middle, false, {kIoError}, true},
    // The session's last look at the dump is the proof's read-back (what the session holds after it is
    // what it wrote, with no read again): a read that fails there proves nothing, and the change is rolled
    // back.
    {"skin-insert, the last read", skinInsert, Read::Last, false, {kIoError, kRolledBack}, false},
    {"crc --fix, the first read", crcFix, Read::First, false, {kIoError}, true},
    {"crc --fix, the middle read", crcFix, Read::Middle, false, {kIoError}, true},
    {"crc --fix, the last read", crcFix, Read::Last, false, {kIoError, kRolledBack}, false},
    {"recovery, the first read", recovery, Read::First, false, {kIoError}, true},
    {"recovery, the journal's read of the whole dump",
     recovery,
     Read::WholeDump,
     false,
     {kIoError, kKept},
     true},
    {"recovery, the read of the journal",
     recovery,
     Read::OfTheJournal,
     false,
     {"Cannot read the journal", kIoError, kKept},
     true},
    // The old bytes are written whole but cannot be proved: the record stays for the next opening.
    {"recovery, the read back of the bytes put back",
     recovery,
     Read::FirstAfterWrite,
     true,
     {kIoError, "The journal still holds the change, for the next command that opens the flash for writing"},
     true},
    // Recovery is done and marked; the session's first look at the dump fails after it.
    {"recovery, the last read",
     recovery,
     Read::Last,
     true,
     {kIoError, "was interrupted; the flash was put back as it was before it; nothing else was written."},
     false},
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
        calls.dumpJustWritten = true;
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
    calls.dumpJustWritten = true;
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
        EXPECT_TRUE(test::contains(
            text, "Cannot read " + std::string(row.read == Read::OfTheJournal ? "the journal " : "") +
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
    EXPECT_TRUE(settled == before || settled == after)
        << "the next opening left a dump neither before nor after";
}

INSTANTIATE_TEST_SUITE_P(Rows, FailedRead, testing::ValuesIn(kReadRows), test::caseName<ReadRow>);

// An import of a checkerboard into 5_wbmp through the session, as the command line makes it.
ImportOutcome importInto(WriteSession& session) {
    const PictureTable table = ReadPictureTable(session.flash());
    const PictureEntry& e = table.at(test::kSweptPicture);
    return ImportPicture(session, test::checkerboard(static_cast<int>(e.PaddedWidth()), e.Height),
                         {.selected = &e,
                          .name = pictureName(test::kSweptPicture),
                          .flashViewWidth = static_cast<int>(e.PaddedWidth()),
                          .flashViewHeight = e.Height},
                         ApplyHow{"import"});
}

// The dump after that import, on a disk that does not fail.
Bytes dumpAfterAnImport(bool earlierChange) {
    const TempDir dir;
    const std::string dump = test::makeDemoFlash(dir);
    if (earlierChange)
        test::changeThroughSession(dump, 0, 0x11);
    WriteSession session(dump);
    if (!importInto(session).wrote)
        throw std::runtime_error("the import wrote nothing");
    return test::readFile(dump);
}

// The error a call through the session ends in, or none.
template <class Call> std::optional<Error> errorOf(Call&& call) {
    try {
        call();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

void expectOneLineFailure(const std::optional<Error>& error, const std::string& part) {
    ASSERT_TRUE(error) << "the change reported success";
    const std::string text = error->what();
    EXPECT_EQ(error->kind(), ErrorKind::Failed) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << "more than one line: " << text;
    EXPECT_TRUE(test::contains(text, part)) << "missing \"" << part << "\" in: " << text;
}

// The mark is the last write of a change: the change is in the dump whole and proved, and recovery finds
// the dump in the record's after-state and keeps it. Said as a failure, with what stays written.
TEST(CommitMarkThatFails, EndsInAnErrorAndTheNextOpeningKeepsTheChange) {
    for (const bool earlierChange : {false, true}) {
        SCOPED_TRACE(earlierChange ? "appended to a journal" : "the journal made new");
        const Bytes after = dumpAfterAnImport(earlierChange);
        const TempDir dir;
        const std::string dump = test::makeDemoFlash(dir);
        if (earlierChange)
            test::changeThroughSession(dump, 0, 0x11);
        DumpHooks calls(dir.path(), dump);
        // The journal's next write after the dump's sync is the mark.
        calls.beforeSync = [&calls](int) {
            calls.fail(CallMatch({CallKind::Write}, kJournalSuffix), 0, EIO);
        };
        {
            WriteSession session(dump);
            const std::optional<Error> error = errorOf([&] {
                const ScopedFileCalls installed(calls);
                importInto(session);
            });
            expectOneLineFailure(error,
                                 "The change itself is in the dump whole; the next opening for writing "
                                 "keeps it.");
            const std::string& left = session.leftWritten();
            EXPECT_TRUE(test::contains(left, "1 picture (")) << left;
            EXPECT_TRUE(test::contains(left, " bytes) and the CRC, which")) << left;
            EXPECT_TRUE(test::contains(left, "which stay in the dump")) << left;
            EXPECT_TRUE(test::contains(left, "the next opening for writing keeps it")) << left;
        }
        EXPECT_TRUE(test::readFile(dump) == after) << "the dump is not as after the change";
        WriteSession next(dump);
        EXPECT_EQ(next.recovery().recovered, RecoveryKind::KeptWhole) << next.recovery().reason();
        EXPECT_TRUE(test::readFile(dump) == after) << "the next opening did not keep the change";
        const std::vector<JournalChange> history = next.history();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.front().state, RecordState::Committed);
    }
}

// Another program renames a file over the dump's name while the change is being written: the change went
// whole into a file that no longer has a name, which is no success.
TEST(DumpRenamedAwayDuringTheChange, EndsInAnErrorThatSaysWhereTheChangeWent) {
    const TempDir dir;
    const std::string dump = test::makeDemoFlash(dir);
    const std::string other = test::makeInvertedDemoFlash(dir, "other.bin");
    const Bytes otherBytes = test::readFile(other);
    DumpHooks calls(dir.path(), dump);
    bool renamed = false;
    calls.beforeWrite = [&](int) {
        if (!renamed)
            renamed = ::rename(other.c_str(), dump.c_str()) == 0;
    };
    WriteSession session(dump);
    const std::optional<Error> error = errorOf([&] {
        const ScopedFileCalls installed(calls);
        importInto(session);
    });
    ASSERT_TRUE(renamed);
    expectOneLineFailure(error, "the change went into the file that was " + dump +
                                    ", which another program replaced; that file no longer has a name here");
    EXPECT_TRUE(session.leftWritten().empty()) << "said to stay in the dump: " << session.leftWritten();
    EXPECT_TRUE(test::readFile(dump) == otherBytes) << "the file now under the name was written";
    EXPECT_FALSE(test::fileExists(other));
}

// Another program moves the dump away (no file takes its name) while the change is written: the change is in
// the moved file whole and proved, and is said as made, with where the file is now; its journal is found
// from there.
TEST(DumpMovedAwayDuringTheChange, IsSaidAsMadeWithWhereTheFileIsNow) {
    for (const char* to : {"moved.bin", "sub/moved.bin"}) {
        SCOPED_TRACE(to);
        const Bytes after = dumpAfterAnImport(false);
        const TempDir dir;
        const std::string dump = test::makeDemoFlash(dir);
        std::filesystem::create_directory(dir.file("sub"));
        const std::string moved = dir.file(to);
        DumpHooks calls(dir.path(), dump);
        bool done = false;
        calls.beforeWrite = [&](int) {
            if (!done)
                done = ::rename(dump.c_str(), moved.c_str()) == 0;
        };
        {
            WriteSession session(dump);
            const std::optional<Error> error = errorOf([&] {
                const ScopedFileCalls installed(calls);
                importInto(session);
            });
            ASSERT_TRUE(done);
            expectOneLineFailure(error, "the dump was moved to " + quoted(moved) +
                                            " during the change; it holds the whole change");
            EXPECT_TRUE(test::contains(session.leftWritten(), "which the dump holds under its new name " +
                                                                  quoted(moved)))
                << session.leftWritten();
        }
        EXPECT_FALSE(test::fileExists(dump));
        EXPECT_TRUE(test::readFile(moved) == after) << "the moved file does not hold the change";
        WriteSession next(moved);
        EXPECT_EQ(next.recovery().recovered, RecoveryKind::Clean) << next.recovery().reason();
        const std::vector<JournalChange> history = next.history();
        ASSERT_EQ(history.size(), 1u) << "the journal was not found from the new name";
        EXPECT_EQ(history.front().state, RecordState::Committed);
    }
}

// Another dump's bytes copied over the dump between the opening and the change: whatever the session is
// asked to do next, it refuses before a byte is written, and the journal stays as it was. Both when the
// dump was last written just before the opening (its status proves nothing, and the session reads it again)
// and when that was long before (the session trusts its copy only while the file's status is unchanged).
TEST(DumpReplacedInPlace, IsRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* name;
        std::function<void(WriteSession&)> act;
    } rows[] = {
        {"verify", [](WriteSession& s) { s.verify(); }},
        {"an import", [](WriteSession& s) { importInto(s); }},
        {"crc --fix", [](WriteSession& s) { CrcPass(s, ApplyHow{"crc --fix"}); }},
        {"an undo", [](WriteSession& s) { s.undo(1); }},
    };
    const TempDir elsewhere;
    const Bytes otherBytes = test::readFile(test::makeInvertedDemoFlash(elsewhere, "other.bin"));
    struct Fixture {
        TempDir dir;
        std::string dump;
        Bytes journal;
    };
    for (const bool settled : {false, true}) {
        std::vector<std::unique_ptr<Fixture>> fixtures;
        for (size_t i = 0; i < std::size(rows); ++i) {
            auto& f = fixtures.emplace_back(std::make_unique<Fixture>());
            f->dump = test::makeDemoFlash(f->dir);
            test::changeThroughSession(f->dump, 0, 0x11);
            f->journal = test::readFile(journalPathOf(f->dump));
        }
        // Past the grain within which a status proves nothing, the session trusts its copy while the
        // file's status stays as it was; the other program's write changes it.
        if (settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        for (size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(std::string(rows[i].name) +
                         (settled ? ", the dump written long before" : ", the dump just written"));
            const Fixture& f = *fixtures[i];
            WriteSession session(f.dump);
            test::writeFile(f.dump, otherBytes);
            expectOneLineFailure(errorOf([&] { rows[i].act(session); }), "Another program changed " + quoted(f.dump));
            EXPECT_TRUE(test::readFile(f.dump) == otherBytes) << "the other dump's bytes were written over";
            EXPECT_EQ(test::readFile(journalPathOf(f.dump)), f.journal);
            EXPECT_EQ(namesIn(f.dir).size(), 2u);
        }
    }
}

// A byte that changes outside the plan while the change is written (a fault below this tool, or another
// writer) is in no journal: the change is rolled back from the journal and the byte put back from the copy
// the session read before the change.
TEST(AByteWrittenOutsideThePlan, IsPutBackAndTheChangeRolledBack) {
    constexpr off_t kStray = 0x100;
    const TempDir dir;
    const std::string dump = test::makeDemoFlash(dir);
    const Bytes before = test::readFile(dump);
    DumpHooks calls(dir.path(), dump);
    bool strayed = false;
    calls.beforeSync = [&](int fd) {
        const uint8_t stray = static_cast<uint8_t>(~before[kStray]);
        if (!strayed)
            strayed = ::pwrite(fd, &stray, 1, kStray) == 1;
    };
    WriteSession session(dump);
    const std::optional<Error> error = errorOf([&] {
        const ScopedFileCalls installed(calls);
        importInto(session);
    });
    ASSERT_TRUE(strayed);
    expectOneLineFailure(error, "were put back as they were: the flash is as it was before it.");
    EXPECT_TRUE(test::contains(error->what(), offsetText(kStray))) << error->what();
    EXPECT_TRUE(test::readFile(dump) == before) << "the dump is not as before the change";
    EXPECT_TRUE(session.leftWritten().empty()) << session.leftWritten();
    const std::vector<JournalChange> history =
        session.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().state, RecordState::RolledBack);
}

} // namespace
} // namespace x35
