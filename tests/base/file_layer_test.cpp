/*
 * Exercises writing and reading of whole files against a real temporary folder. The tests prepare
 * targets on disk, call writeOutputFile, replaceFile or readInputFile, and check both the Error
 * that comes back and what the disk holds afterwards. Refusing is not enough for a write: the old
 * content, link or file must still be there. Every test makes its own TempDir, so none depends on
 * what another left behind.
 */
#include "base/error.h"
#include "base/file_layer.h"
#include "tests/support/device_node.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;

// A default-constructed directory_iterator is the end, so the distance is the number of entries,
// without "." and ".." and without looking into subfolders. A temporary file left beside the
// target would raise it.
size_t entriesIn(const std::string& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(FileLayer, AWriterThatFailsLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    test::writeText(target, "old");
    ::chmod(target.c_str(), 0640);
    try {
        // The callback writes some bytes before it throws, so the failure comes when output has
        // already begun. A write straight into the target would have damaged "old" by then.
        writeOutputFile(target, [](OutputStream& out) {
            out.write(std::string_view("half of it"));
            throw Error("the encoder gave up", ErrorKind::Failed);
        });
        // Reached only when nothing was thrown; without it, a write that returned normally would
        // skip the catch block and its checks unnoticed.
        ADD_FAILURE() << "the write went through";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Failed);
        // The kind of the callback's error is kept, while its text gains the target path in front.
        EXPECT_EQ(std::string(e.what()), "Cannot write " + target + ": the encoder gave up");
    }
    EXPECT_EQ(test::readText(target), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    // A good write replaces it whole and keeps its mode.
    replaceFile(target, std::string_view("new"));
    EXPECT_EQ(test::readText(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits to compare
    // with the 0640 set above.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(FileLayer, EachProtectedFileIsRefusedUnderEveryName) {
    TempDir dir;
    const std::string dump = dir.file("dump.bin");
    const std::string skin = dir.file("mine.skn");
    test::writeText(dump, "the dump");
    test::writeText(skin, "the skin");
    std::filesystem::create_symlink(dump, dir.file("soft"));
    std::filesystem::create_hard_link(dump, dir.file("hard"));
    std::filesystem::create_symlink(skin, dir.file("skin-2.png"));
    OutputOptions options;
    options.protect(dir.file("missing.bin"), "never there"); // nothing to protect, nothing refused
    options.protect(dump, "the flash being worked on");
    options.protect(skin, "the skin being checked");
    // The message starts with the protected path, not with the name that was asked for: writing to
    // "soft" reports dump.bin. The cases share one inode or one resolved path, so comparing path
    // strings alone would miss them.
    const std::string isDump = dump + " is the flash being worked on; choose another file";
    const std::string isSkin = skin + " is the skin being checked; choose another file";
    const std::pair<std::string, std::string> cases[] = {
        {dump, isDump},
        {dir.file("soft"), isDump},
        {dir.file("hard"), isDump},
        {dir.path() + "/./dump.bin", isDump},
        {dir.file("skin-2.png"), isSkin},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        try {
            replaceFile(name, std::string_view("a picture"), options);
            ADD_FAILURE() << "a protected file was written";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Usage);
            EXPECT_EQ(std::string(e.what()), message);
        }
        // Both files are read after each attempt, since a write through a link would change the
        // file behind it.
        EXPECT_EQ(test::readText(dump), "the dump");
        EXPECT_EQ(test::readText(skin), "the skin");
    }
    replaceFile(dir.file("other.png"), std::string_view("a picture"), options);
    EXPECT_EQ(test::readText(dir.file("other.png")), "a picture");
}

TEST(FileLayer, TargetsThatAreNotRegularFiles) {
    TempDir dir;
    // A folder is refused.
    EXPECT_THROW(replaceFile(dir.path(), std::string_view("x")), Error);
    // A link to nothing is not silently replaced by a file.
    std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling"));
    EXPECT_THROW(replaceFile(dir.file("dangling"), std::string_view("x")), Error);
    // is_symlink looks at the link itself without following it, so it can be true for a link whose
    // target is missing.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling")));
    // Without replaceExisting a file that exists stays as it is.
    test::writeText(dir.file("taken"), "taken");
    OutputOptions keep;
    keep.replaceExisting = false;
    EXPECT_THROW(replaceFile(dir.file("taken"), std::string_view("x"), keep), Error);
    EXPECT_EQ(test::readText(dir.file("taken")), "taken");
}

TEST(FileLayer, ACharacterDeviceIsWrittenIntoAndStaysOne) {
    TempDir dir;
    const test::DeviceNode null = test::makeDeviceNode(dir, test::Device::Null);
    if (!null)
        GTEST_SKIP() << null.why;
    // Renaming a new file over the node would leave a regular file at this path, which S_ISCHR
    // below would reveal.
    replaceFile(null.path, std::string_view("into the device"));
    struct stat st {};
    ASSERT_EQ(::stat(null.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(FileLayer, InputsAreRegularFilesWithinTheirLimit) {
    TempDir dir;
    test::writeText(dir.file("small"), "12345");
    InputOptions options;
    // The file holds 5 bytes, one more than this limit. The same file is read without options
    // first, so the refusal comes from the limit.
    options.maxSize = 4;
    options.tooLargeReason = "too large to be a test file";
    EXPECT_EQ(readInputFile(dir.file("small")), "12345");
    // Gives the error text, or "read" when the file was accepted. "read" contains none of the
    // phrases searched for below, so a wrong acceptance fails the check.
    const auto refusal = [](const std::string& path, const InputOptions& o) {
        try {
            readInputFile(path, o);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("read");
    };
    EXPECT_NE(refusal(dir.file("small"), options).find("too large to be a test file"), std::string::npos);
    // A plain blocking open of a FIFO for reading waits for a writer, and there is none here: a
    // reader that did that would hang rather than report an error.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_NE(refusal(dir.file("fifo"), {}).find("not a regular file"), std::string::npos);
    EXPECT_NE(refusal(dir.path(), {}).find("folder"), std::string::npos);
    EXPECT_NE(refusal(dir.file("none"), {}).find("no such file"), std::string::npos);
    InputOptions missingIsEmpty;
    missingIsEmpty.missingIsEmpty = true;
    EXPECT_EQ(readInputFile(dir.file("none"), missingIsEmpty), "");
}

} // namespace
} // namespace x35
