// Reads of the dump on a disk that fails: inside the file a failure is an error that names the file, the
// offset and the reason; only the end of the file means zero bytes. (Its journal's: tests/change.)

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "flash/full_flash.h"
#include "tests/support/fault_calls.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

namespace x35 {
namespace {

using test::CallKind;
using test::CallMatch;
using test::FaultCalls;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// A dump just long enough to open, with a pattern to tell its bytes from zeros.
std::string makePatternedFlash(const TempDir& dir) {
    Bytes bytes(kMinimumFlashSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    bytes[kVersionOffset] = 0x24;
    bytes[kModelOffset] = 0x43;
    const std::string path = dir.file("t.bin");
    test::writeFile(path, bytes);
    return path;
}

TEST(FlashReads, AFailureInsideTheFileIsAnErrorAndTheEndOfTheFileIsZeros) {
    TempDir dir;
    const std::string path = makePatternedFlash(dir);
    const Bytes file = test::readFile(path);
    const uint64_t end = kMinimumFlashSize;
    const CallMatch preads{{CallKind::Pread}, path};
    const struct {
        const char* name;
        std::function<void(FaultCalls&)> fault;
        uint64_t at;
        size_t count;
        const char* error; // empty: the read succeeds with the file's bytes, and zeros past its end
    } cases[] = {
        {"EIO inside", [&](FaultCalls& f) { f.fail(preads, 0, EIO); }, 0x40000, 4096,
         "at 0x40000: Input/output error"},
        {"EIO on a range that crosses the end", [&](FaultCalls& f) { f.fail(preads, 0, EIO); }, end - 16, 64,
         "Input/output error"},
        {"short inside", [&](FaultCalls& f) { f.shorten(preads, 0, 100); }, 0x40000, 4096,
         "at 0x40000: the read stopped after 100 of 4096 bytes"},
        {"short before the end of a range that crosses it", [&](FaultCalls& f) { f.shorten(preads, 0, 8); },
         end - 16, 64, "the read stopped after 8 of 64 bytes, 8 bytes before the end of the file"},
        {"crossing the end", [](FaultCalls&) {}, end - 16, 64, ""},
        {"wholly past the end", [](FaultCalls&) {}, end + 0x1000, 32, ""},
        {"interrupted, then whole", [&](FaultCalls& f) { f.fail(preads, 0, EINTR); }, 0x40000, 4096, ""},
    };
    FullFlash flash(path, FlashAccess::ReadOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultCalls calls(dir.path());
        c.fault(calls);
        const ScopedFileCalls installed(calls);
        try {
            const Bytes read = flash.read(c.at, c.count);
            EXPECT_STREQ(c.error, "") << "the read went through";
            Bytes expected(c.count, 0);
            for (uint64_t i = 0; i < c.count && c.at + i < end; ++i)
                expected[i] = file[c.at + i];
            EXPECT_EQ(read, expected);
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Failed);
            EXPECT_TRUE(test::contains(e.what(), "Cannot read " + quoted(path) + " at ")) << e.what();
            EXPECT_TRUE(c.error[0] != '\0' && test::contains(e.what(), c.error)) << e.what();
        }
    }
}

// A failed read while opening ends the open, instead of giving the dump a version of zero.
TEST(FlashReads, AFailedReadOfTheVersionFailsTheOpen) {
    TempDir dir;
    const std::string path = makePatternedFlash(dir);
    FaultCalls calls(dir.path());
    calls.fail(CallMatch{{CallKind::Pread}, path}, 1, EIO); // the head is read first, then the version
    const ScopedFileCalls installed(calls);
    try {
        FullFlash flash(path);
        ADD_FAILURE() << "opened with version " << int(flash.FirmwareVersion());
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read " + quoted(path) + " at " + offsetText(kVersionOffset) +
                                             ": Input/output error");
    }
}

} // namespace
} // namespace x35
