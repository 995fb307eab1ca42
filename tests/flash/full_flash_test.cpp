#include "base/error.h"
#include "flash/full_flash.h"
#include "tests/support/demo_dumps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;

// Gives the message of a failed open, or an empty string when the file opens. The flash is closed
// again before the return, so a successful try leaves no lock behind. Exceptions other than Error
// pass through and fail the test.
std::string openError(const std::string& path) {
    try {
        FullFlash flash(path);
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

// A small file that is just long enough to open.
std::string makeMinimalFlash(const TempDir& dir, uint8_t version, uint8_t model) {
    std::vector<uint8_t> bytes(kMinimumFlashSize, 0);
    bytes[kVersionOffset] = version;
    bytes[kModelOffset] = model;
    // The name is fixed, so a second call in the same folder replaces the first file.
    const std::string path = dir.file("small.bin");
    test::writeFile(path, bytes);
    return path;
}

TEST(FullFlashOpen, ReadsVersionAndModel) {
    TempDir dir;
    const FullFlash c3i(makeMinimalFlash(dir, 0x2A, 0x43));
    EXPECT_EQ(c3i.FirmwareVersion(), 0x2A);
    EXPECT_EQ(c3i.model(), PhoneModel::C3I);
    EXPECT_EQ(c3i.HardId(), "C3I");
    EXPECT_EQ(c3i.size(), kMinimumFlashSize);
}

TEST(FullFlashOpen, EachFailureNamesTheFileAndTheReason) {
    TempDir dir;
    const std::string missing = dir.file("missing.bin");
    EXPECT_NE(openError(missing).find(missing), std::string::npos);
    EXPECT_NE(openError(missing).find("there is no such file"), std::string::npos);

    // The folder itself serves as a path that exists but is no file.
    EXPECT_NE(openError(dir.path()).find("not a regular file"), std::string::npos);

    std::vector<uint8_t> shortFile(kModelOffset, 0); // one byte short of the model byte
    test::writeFile(dir.file("short.bin"), shortFile);
    EXPECT_NE(openError(dir.file("short.bin")).find("too short"), std::string::npos);

    const std::string path = makeMinimalFlash(dir, 0x24, 0x43);
    // This object stays open while openError tries the same path. The lock works between two opens
    // in one process too, so no second program is needed.
    FullFlash first(path);
    const std::string locked = openError(path);
    EXPECT_NE(locked.find("locked by another program"), std::string::npos) << locked;
    EXPECT_NE(locked.find(path), std::string::npos);
    EXPECT_EQ(first.FirmwareVersion(), 0x24) << "the first holder keeps working";
}

TEST(FullFlashOpen, ALockIsReleasedWithTheFlash) {
    TempDir dir;
    const std::string path = makeMinimalFlash(dir, 0x24, 0x43);
    { FullFlash first(path); }
    EXPECT_NO_THROW(FullFlash second(path));
}

// The lock an open dump holds is what keeps another program's outputs off it, for readers as for writers.
TEST(FullFlashOpen, TheLockOfAnOpenDumpKeepsOutputsOffIt) {
    TempDir dir;
    const std::string path = makeMinimalFlash(dir, 0x24, 0x43);
    const uint64_t before = test::fileHash(path);
    for (const FlashAccess access : {FlashAccess::ReadWrite, FlashAccess::ReadOnly}) {
        // The object dies at the end of each round, which releases the lock before the next access
        // mode is tried.
        const FullFlash open(path, access);
        try {
            replaceFile(path, std::string_view("an export"));
            // ADD_FAILURE goes on where FAIL would return, so the hash below is still compared and
            // the other access mode still tried.
            ADD_FAILURE() << "the open dump was replaced";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      path + " is a flash open in another program; choose another file");
        }
        EXPECT_EQ(test::fileHash(path), before);
    }
}

TEST(FullFlashOpen, AReadOnlyFileIsRefusedForAnOrdinaryUser) {
    TempDir dir;
    const std::string path = makeMinimalFlash(dir, 0x24, 0x43);
    ::chmod(path.c_str(), 0444);
    // Permission bits do not stop root, so the open has to be tried as an unprivileged user. A
    // true answer comes back as status 0, and 77 means that the user could not be switched.
    const int status = test::runAsNobody([&] {
        const std::string message = openError(path);
        return message.find("no permission to write") != std::string::npos &&
               message.find(path) != std::string::npos;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(status, 0);
}

// A reader that holds the dump open for long (the window that only looks) keeps a copy and no lock between
// its looks: the writer's change moment does not wait for it, its reads are the copy's whatever another
// program writes, and its look at the file waits for a change in progress, then says so.
TEST(FullFlashCopy, AReaderThatKeepsACopyHoldsUpNoChangeAndReadsTheCopyAlone) {
    TempDir dir;
    const std::string path = makeMinimalFlash(dir, 0x24, 0x43);
    FullFlash reader(path, FlashAccess::ReadOnly);
    EXPECT_FALSE(reader.writerElsewhere());
    FullFlash writer(path);
    EXPECT_TRUE(reader.writerElsewhere());
    EXPECT_THROW(writer.keepCopy(), Error);
    reader.keepCopy();
    EXPECT_NO_THROW(FullFlash::ChangeMoment moment(writer));

    const std::vector<uint8_t> before = reader.read(kVersionOffset, 2);
    test::patchFile(path, kVersionOffset, {0x25}); // another program, ignoring the locks
    EXPECT_EQ(reader.read(kVersionOffset, 2), before);
    EXPECT_EQ(reader.read(kMinimumFlashSize - 1, 4), (std::vector<uint8_t>{0x43, 0, 0, 0}));
    EXPECT_EQ(reader.size(), kMinimumFlashSize);
    EXPECT_FALSE(reader.holdsCopy());
    test::patchFile(path, kVersionOffset, {before[0]});
    EXPECT_TRUE(reader.holdsCopy());
    {
        const FullFlash::ChangeMoment moment(writer);
        try {
            (void)reader.holdsCopy();
            ADD_FAILURE() << "a look during a change that outlasts the wait";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Failed);
            EXPECT_NE(std::string(e.what()).find("did not finish in time"), std::string::npos) << e.what();
        }
    }
    // Its look let the shared byte go again.
    EXPECT_NO_THROW(FullFlash::ChangeMoment moment(writer));
}

TEST(FullFlashPrimitives, WordsAreLittleEndianAndMissingBytesAreZero) {
    TempDir dir;
    const std::string path = makeMinimalFlash(dir, 0x24, 0x43);
    test::patchFile(path, 0x100, {0x34, 0x12});
    test::patchFile(path, kMinimumFlashSize - 1, {0x99});
    FullFlash flash(path);
    EXPECT_EQ(flash.ReadFlashWord(0, 0x100), 0x1234);
    // The last byte of the file reads as the low byte, the missing high byte as 0.
    const auto lastPage = static_cast<uint16_t>((kMinimumFlashSize - 1) >> 14);
    // A page is 0x4000 bytes: the shift by 14 gives the page and this mask the offset within it,
    // so page * 0x4000 + offset is the last byte of the file again.
    const auto lastOffset = static_cast<uint16_t>((kMinimumFlashSize - 1) & 0x3FFF);
    EXPECT_EQ(flash.ReadFlashWord(lastPage, lastOffset), 0x0099);
    EXPECT_EQ(flash.ReadFlashByte(lastPage, static_cast<uint16_t>(lastOffset + 1)), 0);
    // Page 0x100 starts at 0x100 * 0x4000 = 0x400000, which is 4 MiB.
    EXPECT_EQ(flash.ReadFlashWord(0x100, 0), 0) << "far past the end";
    // A read after a successful one never sees its stale bytes.
    const std::vector<uint8_t> tail = flash.read(kMinimumFlashSize - 1, 4);
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x99, 0, 0, 0}));
}

// A write to it is refused and never extends it: the change room's test of its pen (tests/change).
TEST(FullFlashPrimitives, AFileShortenedWhileOpenReadsZeros) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    FullFlash flash(path);
    ASSERT_EQ(::truncate(path.c_str(), 0x1000), 0);
    EXPECT_EQ(flash.read(0x0FFE, 4).size(), 4u);
    EXPECT_EQ(flash.read(0x2000, 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(flash.size(), 0x1000u);
}

} // namespace
} // namespace x35
