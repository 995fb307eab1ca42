// The order in which the disk is asked to keep things, read from the test disk's record of calls: what a
// power loss may find depends on nothing else.

#include "base/file_layer.h"
#include "base/io_seam.h"
#include "change/write_session.h"
#include "change/journal.h"
#include "flash/picture_table.h"
#include "change/write_plan.h"
#include "tests/support/fault_calls.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace x35 {
namespace {

using test::CallKind;
using test::FaultCalls;
using test::FileCall;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr size_t kNone = SIZE_MAX;

// The index of the first call from `from` on that satisfies is, or kNone.
size_t firstCall(const std::vector<FileCall>& record, const std::function<bool(const FileCall&)>& is,
                 size_t from = 0) {
    for (size_t i = from; i < record.size(); ++i)
        if (is(record[i]))
            return i;
    return kNone;
}

size_t lastCallBefore(const std::vector<FileCall>& record, const std::function<bool(const FileCall&)>& is,
                      size_t before) {
    size_t last = kNone;
    for (size_t i = 0; i < std::min(before, record.size()); ++i)
        if (is(record[i]))
            last = i;
    return last;
}

bool isSync(const FileCall& c) {
    return c.kind == CallKind::Fsync || c.kind == CallKind::Fdatasync;
}

bool isWrite(const FileCall& c) {
    return c.kind == CallKind::Write || c.kind == CallKind::Pwrite;
}

std::string recordText(const std::vector<FileCall>& record) {
    std::string text;
    for (const FileCall& c : record)
        if (c.kind != CallKind::Pread && c.kind != CallKind::Fstat)
            text += test::describe(c) + "\n";
    return text;
}

// The temporary file is synced before it takes the target's name, and the folder after the rename, so
// that a loss finds the old file or the new one, each whole; for a new name and for an old file alike.
TEST(FlushOrder, ASaveSyncsItsFileThenRenamesThenSyncsTheFolder) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an older file" : "a new name");
        TempDir dir;
        const std::string target = dir.file("out.bin");
        if (existed)
            test::writeText(target, "old");
        FaultCalls calls(dir.path());
        {
            const ScopedFileCalls installed(calls);
            replaceFile(target, std::string_view("new"));
        }
        const std::vector<FileCall>& r = calls.record();
        SCOPED_TRACE(recordText(r));
        const std::string temporaryPrefix = dir.path() + "/.out.bin.";
        const auto onTemporary = [&](const FileCall& c) { return c.path.starts_with(temporaryPrefix); };
        const size_t made =
            firstCall(r, [&](const FileCall& c) { return c.kind == CallKind::Open && onTemporary(c); });
        const size_t lastWrite = lastCallBefore(
            r, [&](const FileCall& c) { return isWrite(c) && onTemporary(c); }, r.size());
        const size_t synced = firstCall(r, [&](const FileCall& c) { return isSync(c) && onTemporary(c); });
        const size_t renamed = firstCall(r, [&](const FileCall& c) {
            return c.kind == CallKind::Rename && onTemporary(c) && c.to.ends_with("/out.bin");
        });
        const size_t folderSynced = firstCall(
            r, [&](const FileCall& c) { return isSync(c) && c.path == dir.path(); }, renamed);
        ASSERT_NE(made, kNone);
        ASSERT_NE(lastWrite, kNone);
        ASSERT_NE(synced, kNone);
        ASSERT_NE(renamed, kNone);
        ASSERT_NE(folderSynced, kNone);
        EXPECT_LT(made, lastWrite);
        EXPECT_LT(lastWrite, synced);
        EXPECT_LT(synced, renamed);
        EXPECT_LT(renamed, folderSynced);
        EXPECT_EQ(r[synced].kind, CallKind::Fsync) << "the new file's length must be durable too";
    }
}

// Old bytes are durable before the first new byte goes into the dump: the journal's record is written and
// synced (and a journal made new is named durably by its folder's sync) before the dump's first write;
// the dump is synced before the record is marked committed, and the mark is synced too. The change goes
// through the writing session, as every command's does.
TEST(FlushOrder, AJournaledChangeKeepsItsRecordBeforeTheDumpAndSyncsTheDumpBeforeTheMark) {
    TempDir dir;
    const std::string dump = test::makeDemoFlash(dir);
    const std::string journal = journalPathOf(dump);
    for (const bool journalExists : {false, true}) {
        SCOPED_TRACE(journalExists ? "a journal already there" : "the first change makes the journal");
        FaultCalls calls(dir.path());
        {
            const ScopedFileCalls installed(calls);
            WriteSession session(dump);
            const FullFlash& flash = session.flash();
            const size_t k = journalExists ? 1 : 0;
            const PictureEntry entry = ReadPictureTable(flash).at(k);
            WritePlan plan;
            plan.add(entry.FileOffset(), Bytes(entry.PackedSize(), journalExists ? 0x5A : 0xA5), pictureName(k));
            CommandOutcome outcome;
            ASSERT_TRUE(session.apply({plan, CrcRule::Auto}, outcome, {"import"}).change.any());
        }
        const std::vector<FileCall>& r = calls.record();
        SCOPED_TRACE(recordText(r));
        const std::string journalTemporary = dir.path() + "/." + journal.substr(dir.path().size() + 1) + ".";
        const auto onJournal = [&](const FileCall& c) {
            return c.path == journal || c.path.starts_with(journalTemporary);
        };
        const auto onDump = [&](const FileCall& c) { return c.path == dump; };

        const size_t firstDumpWrite =
            firstCall(r, [&](const FileCall& c) { return isWrite(c) && onDump(c); });
        ASSERT_NE(firstDumpWrite, kNone);
        const size_t recordWritten = lastCallBefore(
            r, [&](const FileCall& c) { return isWrite(c) && onJournal(c); }, firstDumpWrite);
        const size_t recordSynced = lastCallBefore(
            r, [&](const FileCall& c) { return isSync(c) && onJournal(c); }, firstDumpWrite);
        ASSERT_NE(recordWritten, kNone) << "no record was written before the dump";
        ASSERT_NE(recordSynced, kNone) << "the record was not synced before the dump";
        EXPECT_LT(recordWritten, recordSynced);
        if (!journalExists) {
            const size_t named = lastCallBefore(
                r,
                [&](const FileCall& c) {
                    return c.kind == CallKind::Rename && c.to.ends_with(".x35journal");
                },
                firstDumpWrite);
            ASSERT_NE(named, kNone) << "the new journal did not get its name before the dump's first write";
            const size_t folderSynced = firstCall(
                r, [&](const FileCall& c) { return isSync(c) && c.path == dir.path(); }, named);
            EXPECT_LT(folderSynced, firstDumpWrite)
                << "the journal's name was not durable before the dump's write";
        }

        const size_t lastDumpWrite = lastCallBefore(
            r, [&](const FileCall& c) { return isWrite(c) && onDump(c); }, r.size());
        const size_t dumpSynced = firstCall(
            r, [&](const FileCall& c) { return isSync(c) && onDump(c); }, lastDumpWrite);
        // The mark is the one byte of state rewritten in place.
        const size_t marked = firstCall(
            r, [&](const FileCall& c) { return isWrite(c) && onJournal(c) && c.size == 1; }, firstDumpWrite);
        ASSERT_NE(dumpSynced, kNone);
        ASSERT_NE(marked, kNone);
        EXPECT_LT(dumpSynced, marked);
        EXPECT_NE(firstCall(
                      r, [&](const FileCall& c) { return isSync(c) && onJournal(c); }, marked),
                  kNone)
            << "the mark was not synced";
        EXPECT_EQ(firstCall(
                      r, [&](const FileCall& c) { return isWrite(c) && onDump(c); }, marked),
                  kNone)
            << "the dump was written after the mark";

        FullFlash flash(dump);
        const std::vector<JournalChange> history = Journal(flash).history();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.front().state, RecordState::Committed);
    }
}

} // namespace
} // namespace x35
