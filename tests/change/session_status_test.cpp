// When the writing session may take its copy of the dump for the file without reading it again: only
// while the file's status is the one taken when the copy was made, and that status was taken longer
// after the file's last write than the file system's timestamps can tell apart.
#include "change/write_session.h"

#include <gtest/gtest.h>

namespace x35 {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

FileStatus statusAt(int64_t modified, int64_t changed) {
    FileStatus s;
    s.kind = FileKind::Regular;
    s.size = 4 << 20;
    s.device = 7;
    s.inode = 42;
    s.modifiedNs = modified;
    s.changedNs = changed;
    return s;
}

TEST(UnchangedSince, TrustsAStatusOnlyWhenNothingDiffersAndTheLastWriteWasLongBeforeIt) {
    const int64_t t = 1800000000 * kSecond + 123456789; // a time of a file system with fractions
    const struct {
        const char* name;
        FileStatus then;
        int64_t takenAt;
        FileStatus now;
        bool unchanged;
    } rows[] = {
        {"all the same, written a second before", statusAt(t, t), t + kSecond, statusAt(t, t), true},
        {"written within the grain before the status", statusAt(t, t), t + 5 * kMs, statusAt(t, t), false},
        {"its status changed within the grain", statusAt(t - kSecond, t), t + 5 * kMs, statusAt(t - kSecond, t),
         false},
        {"written again since", statusAt(t, t), t + kSecond, statusAt(t + 2 * kSecond, t + 2 * kSecond), false},
        {"its times set back, its status changed", statusAt(t, t), t + kSecond, statusAt(t, t + 3 * kSecond),
         false},
        {"another size", statusAt(t, t), t + kSecond,
         [&] {
             FileStatus s = statusAt(t, t);
             s.size += 1;
             return s;
         }(),
         false},
        {"another file in its place", statusAt(t, t), t + kSecond,
         [&] {
             FileStatus s = statusAt(t, t);
             s.inode += 1;
             return s;
         }(),
         false},
        // Whole seconds: a file system whose stamps are coarse (FAT's two seconds).
        {"whole seconds, a second before", statusAt(1800000000 * kSecond, 1800000000 * kSecond),
         1800000001 * kSecond, statusAt(1800000000 * kSecond, 1800000000 * kSecond), false},
        {"whole seconds, three seconds before", statusAt(1800000000 * kSecond, 1800000000 * kSecond),
         1800000003 * kSecond, statusAt(1800000000 * kSecond, 1800000000 * kSecond), true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(unchangedSince(row.then, row.takenAt, row.now), row.unchanged) << row.name;
}

} // namespace
} // namespace x35
