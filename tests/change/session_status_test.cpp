// When the writing session may take its copy of the dump for the file without reading it again: only
// while the file's status is the one taken when the copy was made, and that status was taken longer
// after the file's last write than the coarsest timestamps can tell apart.
#include "change/write_session.h"

#include <gtest/gtest.h>

namespace x35 {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

FileStatus statusAt(int64_t modified, int64_t changed, uint64_t size = 4 << 20, uint64_t inode = 42) {
    FileStatus s;
    s.kind = FileKind::Regular;
    s.size = size;
    s.device = 7;
    s.inode = inode;
    s.modifiedNs = modified;
    s.changedNs = changed;
    return s;
}

TEST(UnchangedSince, TrustsAStatusOnlyWhenNothingDiffersAndTheLastWriteWasLongBeforeIt) {
    const int64_t t = 1800000000 * kSecond + 123456789;
    const struct {
        const char* name;
        FileStatus then;
        int64_t takenAt;
        FileStatus now;
        bool unchanged;
    } rows[] = {
        {"all the same, written three seconds before", statusAt(t, t), t + 3 * kSecond, statusAt(t, t), true},
        {"written a moment before the status", statusAt(t, t), t + 5 * kMs, statusAt(t, t), false},
        // FAT stamps a write to the even second: one within two seconds may leave the stamp as it was.
        {"written a second before the status", statusAt(t, t), t + kSecond, statusAt(t, t), false},
        {"its status changed a moment before", statusAt(t - 9 * kSecond, t), t + 5 * kMs,
         statusAt(t - 9 * kSecond, t), false},
        {"written again since", statusAt(t, t), t + 3 * kSecond, statusAt(t + 4 * kSecond, t + 4 * kSecond), false},
        {"its times set back, its status changed", statusAt(t, t), t + 3 * kSecond, statusAt(t, t + 4 * kSecond),
         false},
        {"another size", statusAt(t, t), t + 3 * kSecond, statusAt(t, t, (4 << 20) + 1), false},
        {"another file in its place", statusAt(t, t), t + 3 * kSecond, statusAt(t, t, 4 << 20, 43), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(unchangedSince(row.then, row.takenAt, row.now), row.unchanged) << row.name;
}

} // namespace
} // namespace x35
