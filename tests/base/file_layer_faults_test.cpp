// The file layer on a disk that fails one call: a save leaves the older file whole and says why, a read
// that fails is an error.

#include "base/error.h"
#include "base/file_layer.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "tests/support/fault_calls.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace x35 {
namespace {

using test::CallKind;
using test::CallMatch;
using test::FaultCalls;
using test::TempDir;

size_t entriesIn(const std::string& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(FileLayerFaults, EachFailedCallOfASaveLeavesTheOlderFileWholeAndSaysWhy) {
    const std::string temporary = "/.out.bin."; // the temporary file beside the target
    const struct {
        const char* name;
        CallMatch match;
        size_t nth;
        int err;
        const char* says;  // the reason the error gives; empty: the save works
        const char* holds; // what the target holds afterwards
    } cases[] = {
        {"the temporary file cannot be made",
         {{CallKind::Open}, temporary},
         0,
         EACCES,
         "cannot create a temporary file in",
         "old"},
        {"the disk is full", {{CallKind::Write}}, 0, ENOSPC, "no space left on the disk", "old"},
        {"the file-size limit", {{CallKind::Write}}, 0, EFBIG, "file too large", "old"},
        {"the mode cannot be kept", {{CallKind::Fchmod}}, 0, EPERM, "Operation not permitted", "old"},
        {"the file's sync", {{CallKind::Fsync}}, 0, EIO, "Input/output error", "old"},
        {"a late error at the close", {{CallKind::Close}, temporary}, 0, EIO, "Input/output error", "old"},
        {"the rename", {{CallKind::Rename}}, 0, EIO, "Input/output error", "old"},
        // The new file is in place by then: the error says so rather than that nothing happened.
        {"the folder's sync",
         {{CallKind::Fsync}},
         1,
         EIO,
         "the new file is in place, but its folder could not be flushed",
         "new contents"},
        {"a folder that cannot be synced at all", {{CallKind::Fsync}}, 1, EINVAL, "", "new contents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.file("out.bin");
        test::writeText(target, "old");
        FaultCalls calls(dir.path());
        calls.fail(c.match, c.nth, c.err);
        {
            const ScopedFileCalls installed(calls);
            try {
                replaceFile(target, std::string_view("new contents"));
                EXPECT_STREQ(c.says, "") << "the save went through";
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Failed);
                EXPECT_TRUE(test::contains(e.what(), "Cannot write " + target + ": ")) << e.what();
                EXPECT_TRUE(c.says[0] != '\0' && test::contains(e.what(), c.says)) << e.what();
            }
        }
        EXPECT_EQ(test::readText(target), c.holds);
        EXPECT_EQ(entriesIn(dir.path()), 1u) << "a temporary file was left";
    }
}

// A write that moves fewer bytes than asked is no failure: the rest follows, and the file is whole.
TEST(FileLayerFaults, AShortWriteGoesOnWithTheRest) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    FaultCalls calls(dir.path());
    calls.shorten(CallMatch{{CallKind::Write}}, 0, 3);
    {
        const ScopedFileCalls installed(calls);
        replaceFile(target, std::string_view("new contents"));
    }
    EXPECT_EQ(test::readText(target), "new contents");
    EXPECT_EQ(calls.count(CallMatch{{CallKind::Write}}), 2u);
}

TEST(FileLayerFaults, AReadThatFailsIsAnErrorAndAShortOneGoesOn) {
    TempDir dir;
    const std::string input = dir.file("in.skn");
    test::writeText(input, "a skin's text");
    {
        FaultCalls calls(dir.path());
        calls.fail(CallMatch{{CallKind::Read}, input}, 0, EIO);
        const ScopedFileCalls installed(calls);
        try {
            readInputFile(input);
            ADD_FAILURE() << "the read went through";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Failed);
            EXPECT_EQ(std::string(e.what()), "Cannot read " + quoted(input) + ": Input/output error.");
        }
    }
    FaultCalls calls(dir.path());
    calls.shorten(CallMatch{{CallKind::Read}, input}, 0, 2);
    const ScopedFileCalls installed(calls);
    EXPECT_EQ(readInputFile(input), "a skin's text");
}

} // namespace
} // namespace x35
