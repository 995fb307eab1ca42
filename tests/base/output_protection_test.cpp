// Outputs that must not be written: a file another program holds open as its flash, and a name kept for
// a file that may not exist yet (a dump's journal).

#include "base/error.h"
#include "base/file_layer.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

size_t entriesIn(const std::string& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

std::string refusal(const std::function<void()>& write) {
    try {
        write();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Usage) << e.what();
        return e.what();
    }
    return {};
}

// What the other program holds: a lock on its own open of the file, as both programs take on a dump.
// flock belongs to an open of a file, so a second open in this process stands for the other program.
struct HeldLock {
    int fd;
    HeldLock(const std::string& path, int op) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd, op | LOCK_NB), 0);
    }
    ~HeldLock() { ::close(fd); }
};

bool canLockExclusively(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

TEST(OutputProtection, AFlashOpenInAnotherProgramIsNeverReplaced) {
    TempDir dir;
    const std::string dump = dir.file("my.bin");
    test::writeText(dump, "the dump");
    fs::create_symlink(dump, dir.file("link.bin"));
    const struct {
        const char* name;
        int lock;
        std::string output; // as the user gives it
    } cases[] = {
        {"a writer's lock", LOCK_EX, dump},
        {"a reader's lock", LOCK_SH, dump},
        {"through a link", LOCK_EX, dir.file("link.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeldLock held(dump, c.lock);
        const std::string says = c.output + " is a flash open in another program; choose another file";
        EXPECT_EQ(refusal([&] { replaceFile(c.output, std::string_view("an output")); }), says);
        // A command of several outputs asks before its first write.
        EXPECT_EQ(refusal([&] { checkNotProtected(c.output, OutputOptions{}); }), says);
        EXPECT_EQ(test::readText(dump), "the dump");
        EXPECT_EQ(entriesIn(dir.path()), 2u) << "a temporary file was left";
        EXPECT_FALSE(canLockExclusively(dump)) << "the other program's lock was taken from it";
    }
    // The check takes its lock only for a moment: the file is free for the next program afterwards.
    checkNotProtected(dump, OutputOptions{});
    EXPECT_TRUE(canLockExclusively(dump));
    replaceFile(dump, std::string_view("new"));
    EXPECT_EQ(test::readText(dump), "new");
}

TEST(OutputProtection, AProtectedNameIsRefusedWhereverTheOutputLeadsToIt) {
    TempDir dir;
    fs::create_directory(dir.file("sub"));
    fs::create_directory_symlink(dir.path(), dir.file("again"));
    const std::string journal = dir.file("dump.bin.x35journal"); // not there yet
    fs::create_symlink(journal, dir.file("to-journal"));         // a link to it, dangling until then
    fs::create_symlink(dir.file("elsewhere"), dir.file("kept")); // a protected name that is a link
    OutputOptions options;
    options.protectName(journal, "the journal of the flash being worked on");
    options.protectName(dir.file("kept"), "the kept file");
    const std::string isJournal =
        journal + " is the journal of the flash being worked on; choose another file";
    const std::string isKept = dir.file("kept") + " is the kept file; choose another file";
    const struct {
        const char* name;
        std::string output;
        std::string says; // empty: written
    } cases[] = {
        {"the name itself", journal, isJournal},
        {"a dot in the folder", dir.path() + "/./dump.bin.x35journal", isJournal},
        {"up and down again", dir.file("sub") + "/../dump.bin.x35journal", isJournal},
        {"through a linked folder", dir.file("again") + "/dump.bin.x35journal", isJournal},
        {"through a link to the name", dir.file("to-journal"), isJournal},
        {"where the protected link leads", dir.file("elsewhere"), isKept},
        {"the link itself", dir.file("kept"), isKept},
        {"another name beside it", dir.file("dump.bin.x35journal2"), ""},
        // Any journal's name is refused by the rule of every output, whoever's journal it would be.
        {"the same name in another folder", dir.file("sub") + "/dump.bin.x35journal",
         dir.file("sub") + "/dump.bin.x35journal is a journal of x35skin, the way back of a flash's changes; no "
                           "output replaces a journal: choose another file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = entriesIn(dir.path());
        EXPECT_EQ(refusal([&] { replaceFile(c.output, std::string_view("an output"), options); }), c.says);
        EXPECT_EQ(refusal([&] { checkNotProtected(c.output, options); }), c.says);
        // An output of several files resolves its folders once: a name after others in the same folders
        // is refused all the same, by its check and by its add.
        EXPECT_EQ(refusal([&] {
                      OutputBatch batch(options);
                      for (const std::string& earlier : {dir.file("first"), dir.file("sub") + "/first",
                                                        dir.file("again") + "/first"})
                          batch.check(earlier);
                      batch.check(c.output);
                      batch.add(c.output, [](OutputStream& out) { out.write(std::string_view("an output")); });
                  }),
                  c.says);
        if (!c.says.empty())
            EXPECT_EQ(entriesIn(dir.path()), before) << "something was written";
        else
            EXPECT_EQ(test::readText(c.output), "an output");
    }
    EXPECT_FALSE(test::fileExists(journal));
    EXPECT_FALSE(test::fileExists(dir.file("elsewhere")));

    // Once the file is there, it is refused all the same.
    test::writeText(journal, "a journal");
    EXPECT_EQ(refusal([&] { replaceFile(dir.file("to-journal"), std::string_view("x"), options); }),
              isJournal);
    EXPECT_EQ(test::readText(journal), "a journal");
}

} // namespace
} // namespace x35
