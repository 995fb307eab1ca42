// Readers beside a writer that holds the dump as the window does: while one session changes a picture and
// the CRC pair in a loop, 1, 2 and 8 reading commands at once never see a change in part: the CRC pair of
// every read fits the pictures it read.

#include "change/write_plan.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace x35 {
namespace {

TEST(ReadersBesideAWriter, NeverSeeAChangeInPart) {
    for (const size_t readers : {size_t{1}, size_t{2}, size_t{8}}) {
        SCOPED_TRACE(std::to_string(readers) + " readers");
        test::TempDir dir;
        const std::string path = test::makeDemoFlash(dir);
        WriteSession session(path);
        const PictureEntry e = ReadPictureTable(session.flash()).at(4);
        std::atomic<bool> done{false};
        std::atomic<int> changes{0};
        // The writer: the picture filled anew and the CRC pair it then needs, as one change each time.
        std::thread writer([&] {
            for (uint8_t fill = 1; !done; ++fill) {
                WritePlan plan;
                plan.add(e.FileOffset(), std::vector<uint8_t>(e.PackedSize(), fill), "5_wbmp");
                CommandOutcome outcome;
                session.apply({std::move(plan), CrcRule::Always}, outcome, {"import"});
                ++changes;
            }
        });
        std::vector<std::thread> reading;
        std::atomic<int> mixed{0}, refused{0};
        for (size_t r = 0; r < readers; ++r)
            reading.emplace_back([&] {
                for (int k = 0; k < 6; ++k) {
                    const test::CliRun run = test::runCli({"crc", path});
                    if (run.exitCode == 3)
                        ++refused; // the bounded wait ran out: said as a refusal, never a wrong read
                    else if (run.exitCode != 0 || !test::contains(run.out, "The stored CRC matches."))
                        ++mixed;
                }
            });
        for (std::thread& t : reading)
            t.join();
        done = true;
        writer.join();
        EXPECT_EQ(mixed, 0);
        EXPECT_GT(changes, 0);
        EXPECT_LT(refused, static_cast<int>(readers) * 6);
    }
}

} // namespace
} // namespace x35
