// The window on a disk that fails under its commands, and beside journals it cannot trust. A command says
// why in one message and claims no success it did not have; the dump is as it was before it, or as after it
// where the change went in whole. An opening that cannot trust the journal leaves no flash open, writes
// nothing, and sets the journal aside whole.
#include "tests/app/ready_window.h"
#include "change/flash_pen.h"

#include "base/hex_text.h"
#include "base/io_seam.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_format.h"
#include "change/journal_place.h"
#include "flash/crc_pass.h"
#include "pictures/picture_commands.h"
#include "tests/reliability/swept_commands.h"
#include "tests/support/journal_ranges.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/types.h>
#include <unistd.h>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;
using x35::test::CallKind;
using x35::test::CallMatch;
using x35::test::DumpHooks;
using Bytes = std::vector<uint8_t>;

namespace {

// The first of parts that message does not hold, or nothing.
std::string missingFrom(const std::string& message, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        if (!x35::test::contains(message, part))
            return "missing: " + part + "\nin: " + message;
    return {};
}

Bytes storedPair(const Bytes& dump) {
    return {dump.begin() + kStoredCrcOffset, dump.begin() + kStoredCrcOffset + 4};
}

enum class Click { Import, Insert };

void give(ReadyWindow& r, Click click) {
    r.w.click(click == Click::Import ? r.f.Button1 : r.f.Button5);
}

// What goes wrong during the click.
enum class Fault {
    FirstRead,       // the click's first read of the dump fails
    ReadBeforeWrite, // the read halfway to the dump's first write fails
    MarkFails,       // the journal's write after the dump's sync, which marks the change committed
    RenamedAway,     // another dump renamed over the dump's name at its first write
    StrayByte,       // a byte outside the plan written at the dump's sync
};
// What the dump's name leads to afterwards: the dump as before the click, as after it, or the file another
// program put there.
enum class Left { Before, After, Replaced };

struct ClickRow {
    const char* name;
    Click click;
    Fault fault;
    // What the one message says, given the dump's path.
    std::vector<std::string> (*says)(const std::string& dump);
    Left left;
    // What the window says next, when it reads the dump's name again and finds what is there now; and
    // whether it has a flash open then.
    const char* thenSays = nullptr;
    bool flashOpen = true;
};

constexpr off_t kStray = 0x100;

std::vector<std::string> cannotRead(const std::string& dump) {
    return {"Cannot read " + x35::quoted(dump) + " at 0x", "Input/output error"};
}
std::vector<std::string> keptUnmarked(const std::string& dump) {
    return {"Cannot write the journal " + x35::quoted(journalPathOf(dump)),
            "The change itself is in the dump whole; the next opening for writing keeps it."};
}
std::vector<std::string> wentIntoTheFileReplaced(const std::string& dump) {
    return {"the change went into the file that was " + dump +
            ", which another program replaced; that file no longer has a name here"};
}
std::vector<std::string> rolledBackAndPutBack(const std::string& dump) {
    return {x35::quoted(dump), "The change was rolled back from the journal",
            "the bytes changed outside it at " + offsetText(kStray) +
                " (1 byte) were put back as they were: the flash is as it was before it."};
}

constexpr const char* kNotForThisFlash = "where no picture of this flash starts: it was not written for this "
                                         "flash; with no change left to settle, it was set aside as";

const ClickRow kClickRows[] = {
    {"->, the first read", Click::Import, Fault::FirstRead, cannotRead, Left::Before},
    {"->, a read before the first write", Click::Import, Fault::ReadBeforeWrite, cannotRead, Left::Before},
    {"Insert To Flash, the first read", Click::Insert, Fault::FirstRead, cannotRead, Left::Before},
    {"Insert To Flash, a read before the first write", Click::Insert, Fault::ReadBeforeWrite, cannotRead,
     Left::Before},
    {"->, the commit mark", Click::Import, Fault::MarkFails, keptUnmarked, Left::After},
    {"Insert To Flash, the commit mark", Click::Insert, Fault::MarkFails, keptUnmarked, Left::After},
    // The journal beside the name is the lost file's, its pictures none of the other firmware's.
    {"->, the dump renamed away", Click::Import, Fault::RenamedAway, wentIntoTheFileReplaced, Left::Replaced,
     kNotForThisFlash, true},
    {"Insert To Flash, the dump renamed away", Click::Insert, Fault::RenamedAway, wentIntoTheFileReplaced,
     Left::Replaced, kNotForThisFlash, true},
    {"->, a byte written outside the plan", Click::Import, Fault::StrayByte, rolledBackAndPutBack,
     Left::Before},
    {"Insert To Flash, a byte written outside the plan", Click::Insert, Fault::StrayByte,
     rolledBackAndPutBack, Left::Before},
};

// A dump with one change committed and a second one interrupted with its first picture and five bytes of
// its second in the dump; its CRC pair is stale since then.
struct InterruptedDump {
    std::string path;
    std::string journal;

    InterruptedDump(const Window& w, const std::string& name) : path(x35::test::makeDemoFlash(w.dir, name)) {
        journal = journalPathOf(path);
        FullFlash flash(path);
        journaledWrite(flash, "import", x35::test::pictureRanges(flash, {0, 1}, 0x11));
        const std::vector<JournalRange> ranges = x35::test::pictureRanges(flash, {4, 2, 0}, 0x77);
        JournalPeer::begin(flash, "skin-insert", ranges);
        FlashPen::write(flash, ranges[0].offset, ranges[0].bytes);
        FlashPen::write(flash, ranges[1].offset, std::span(ranges[1].bytes).first(5));
    }
};

enum class Untrusted { LastRecordCut, LastRecordFlipped, PendingAtOffset0, CommittedAtOffset0, TwoGiB };

struct OpeningRow {
    const char* name;
    Untrusted journal;
    const char* says; // besides that the journal was set aside, and where
    const char* setAsideAs;
};

constexpr uint64_t k2GiB = uint64_t{2} << 30;
// What every refusal of the planted journal says of its record.
constexpr const char* kAtOffset0 = "which writes 256 bytes at 0x0 as \"5_wbmp\", where no picture of this "
                                   "flash starts: it was not written for this flash";

const OpeningRow kOpeningRows[] = {
    {"the last record cut", Untrusted::LastRecordCut, "that is cut short or fails its checksum", ".damaged"},
    {"the last record bit-flipped", Untrusted::LastRecordFlipped, "that is cut short or fails its checksum",
     ".damaged"},
    {"a pending record at offset 0", Untrusted::PendingAtOffset0, kAtOffset0, ".foreign"},
    {"a journal of 2 GiB", Untrusted::TwoGiB, "is 2147483648 bytes long", ".damaged"},
};

// A new demo dump c.bin in the window's folder with a stale CRC pair, which any pass would write, and the
// untrusted journal beside it; gives the dump's path.
std::string dumpBesideUntrustedJournal(const Window& w, Untrusted kind) {
    if (kind == Untrusted::PendingAtOffset0 || kind == Untrusted::CommittedAtOffset0) {
        const std::string path = x35::test::makeDemoFlash(w.dir, "c.bin");
        x35::test::makeCrcStale(path);
        x35::test::plant(path, {{0, 256, "5_wbmp"}},
                         kind == Untrusted::PendingAtOffset0 ? RecordState::Pending : RecordState::Committed);
        return path;
    }
    const InterruptedDump d(w, "c.bin");
    const Bytes j = x35::test::readFile(d.journal);
    switch (kind) {
    case Untrusted::LastRecordCut:
        std::filesystem::resize_file(d.journal, j.size() - 429);
        break;
    case Untrusted::LastRecordFlipped: // inside the last record's ranges, which its checksum covers
        x35::test::patchFile(d.journal, j.size() - 20, {static_cast<uint8_t>(~j[j.size() - 20])});
        break;
    case Untrusted::TwoGiB: // its header, then a sparse tail
        std::filesystem::resize_file(d.journal, kJournalHeaderSize);
        std::filesystem::resize_file(d.journal, k2GiB);
        break;
    case Untrusted::PendingAtOffset0:
    case Untrusted::CommittedAtOffset0:
        break;
    }
    return d.path;
}

} // namespace

class FailingDiskWindowTest : public QObject {
    Q_OBJECT

private slots:
    void aFaultDuringAChangeIsSaidOnceAndLeavesTheDumpAsBeforeOrAfter_data();
    void aFaultDuringAChangeIsSaidOnceAndLeavesTheDumpAsBeforeOrAfter();
    void aJournalThatCannotBeTrustedStopsTheOpening_data();
    void aJournalThatCannotBeTrustedStopsTheOpening();
    void aRecordAtOffset0PlantedBesideTheOpenDumpIsNeverUndone();
    void aPutBackThatFailsTooIsSaidAndNothingMoreIsWritten();
};

void FailingDiskWindowTest::aFaultDuringAChangeIsSaidOnceAndLeavesTheDumpAsBeforeOrAfter_data() {
    QTest::addColumn<int>("row");
    for (size_t k = 0; k < std::size(kClickRows); ++k)
        QTest::newRow(kClickRows[k].name) << static_cast<int>(k);
}

void FailingDiskWindowTest::aFaultDuringAChangeIsSaidOnceAndLeavesTheDumpAsBeforeOrAfter() {
    QFETCH(int, row);
    const ClickRow& c = kClickRows[row];

    // The same click on a disk that does not fail: the dump after it, and the reads of the dump it makes
    // before its first write.
    Bytes after;
    size_t readsBeforeWrite = 0;
    {
        ReadyWindow twin(c.click == Click::Insert);
        DumpHooks calls(twin.w.dir.path(), twin.path);
        bool wrote = false;
        calls.beforeRead = [&](int, size_t, off_t) { readsBeforeWrite += wrote ? 0 : 1; };
        calls.beforeWrite = [&](int) { wrote = true; };
        {
            const ScopedFileCalls installed(calls);
            give(twin, c.click);
        }
        QCOMPARE(twin.w.takeMessages(), std::vector<std::string>{});
        QVERIFY(wrote);
        QVERIFY(readsBeforeWrite > 2);
        after = x35::test::readFile(twin.path);
    }

    ReadyWindow r(c.click == Click::Insert);
    TForm1& f = r.f;
    const Bytes before = x35::test::readFile(r.path);
    QVERIFY(after != before);
    // Another firmware's dump: every picture elsewhere, none of them the skin's.
    const std::string other = r.w.dir.file("other.bin");
    WriteDemoFlash(other, DemoFlashOptions{.layout = 1}, ExistingFile::Refuse);
    const Bytes otherBytes = x35::test::readFile(other);

    DumpHooks calls(r.w.dir.path(), r.path);
    bool faulted = false;
    size_t reads = 0;
    switch (c.fault) {
    case Fault::FirstRead:
    case Fault::ReadBeforeWrite: {
        const size_t nth = c.fault == Fault::FirstRead ? 0 : readsBeforeWrite / 2;
        calls.beforeRead = [&, nth](int, size_t, off_t) {
            if (reads++ == nth) {
                calls.fail(CallMatch({CallKind::Pread}), 0, EIO);
                faulted = true;
            }
        };
        break;
    }
    case Fault::MarkFails:
        // The journal's next write after the dump's sync is the mark.
        calls.beforeSync = [&](int) {
            if (!faulted)
                calls.fail(CallMatch({CallKind::Write}, kJournalSuffix), 0, EIO);
            faulted = true;
        };
        break;
    case Fault::RenamedAway:
        calls.beforeWrite = [&](int) {
            if (!faulted)
                faulted = ::rename(other.c_str(), r.path.c_str()) == 0;
        };
        break;
    case Fault::StrayByte:
        calls.beforeSync = [&](int fd) {
            const uint8_t stray = static_cast<uint8_t>(~before[kStray]);
            if (!faulted)
                faulted = ::pwrite(fd, &stray, 1, kStray) == 1;
        };
        break;
    }
    {
        const ScopedFileCalls installed(calls);
        give(r, c.click);
    }
    QVERIFY(faulted);

    // Why, in one message of one line, and nothing that claims the change was made.
    const std::vector<std::string> messages = r.w.takeMessages();
    QVERIFY(!messages.empty());
    QVERIFY2(messages[0].find('\n') == std::string::npos, messages[0].c_str());
    const std::string missing = missingFrom(messages[0], c.says(r.path));
    QVERIFY2(missing.empty(), missing.c_str());
    QCOMPARE(messages.size(), c.thenSays ? size_t{2} : size_t{1});
    if (c.thenSays)
        QVERIFY2(x35::test::contains(messages[1], c.thenSays), messages[1].c_str());
    const Bytes left = x35::test::readFile(r.path);
    switch (c.left) {
    case Left::Before:
        QVERIFY(left == before);
        break;
    case Left::After:
        QVERIFY(left == after);
        break;
    case Left::Replaced:
        QVERIFY(left == otherBytes);
        break;
    }

    // The view is drawn from the file as it is: the new picture only where it went in.
    QCOMPARE(f.session().flash() != nullptr, c.flashOpen);
    if (c.flashOpen) {
        QVERIFY(f.Button1->isEnabled() && f.Button5->isEnabled());
        const FullFlash& flash = *f.session().flash();
        QCOMPARE(f.session().flashPicture, DrawFlashPicture(flash, f.session().table.at(k101x80)));
        if (c.click == Click::Import)
            QCOMPARE(f.session().flashPicture == f.session().source, c.left == Left::After);
        QCOMPARE(f.Label14->text(), q(storedCrcLabel(CheckCrc(flash))));
    } else {
        QCOMPARE(f.ListBox1->count(), 0);
        QVERIFY(keepsOnlyWhatNeedsNoFlash(f));
    }

    // Opened again, the dump stays as it was left: the change kept whole where only its mark failed.
    r.w.openFlash(r.path);
    const std::vector<std::string> reopened = r.w.takeMessages();
    if (c.fault == Fault::MarkFails) {
        QCOMPARE(reopened.size(), size_t{1});
        QVERIFY2(x35::test::contains(reopened[0], "was interrupted after it was written whole; it was kept."),
                 reopened[0].c_str());
    } else {
        QCOMPARE(reopened, std::vector<std::string>{});
    }
    QVERIFY(f.session().flash());
    QVERIFY(x35::test::readFile(r.path) == left);

    // The kept change is the journal's newest, and undo takes it back; the file now under the name has no
    // change to undo.
    if (c.fault == Fault::MarkFails || c.fault == Fault::RenamedAway) {
        r.w.script->yesNo = {true};
        pressShortcut(f, Qt::ControlModifier);
        const std::vector<std::string> undone = r.w.takeMessages();
        if (c.fault == Fault::MarkFails) {
            QCOMPARE(undone, std::vector<std::string>{});
            QCOMPARE(r.w.script->questions.size(), size_t{1});
            QVERIFY(x35::test::readFile(r.path) == before);
        } else {
            QCOMPARE(undone, std::vector<std::string>{"There is no change to undo in this flash."});
            QVERIFY(x35::test::readFile(r.path) == otherBytes);
        }
    }
}

void FailingDiskWindowTest::aJournalThatCannotBeTrustedStopsTheOpening_data() {
    QTest::addColumn<int>("row");
    for (size_t k = 0; k < std::size(kOpeningRows); ++k)
        QTest::newRow(kOpeningRows[k].name) << static_cast<int>(k);
}

void FailingDiskWindowTest::aJournalThatCannotBeTrustedStopsTheOpening() {
    QFETCH(int, row);
    const OpeningRow& c = kOpeningRows[row];
    Window w;
    TForm1& f = *w.form;
    w.openDemo("good.bin");
    const std::string path = dumpBesideUntrustedJournal(w, c.journal);
    const std::string journal = journalPathOf(path);
    const Bytes before = x35::test::readFile(path);
    const uint64_t journalSize = std::filesystem::file_size(journal);
    const Bytes journalBefore = journalSize < k2GiB ? x35::test::readFile(journal) : Bytes{};
    QVERIFY(!CheckCrc(FullFlash(path, FlashAccess::ReadOnly)).matches);
    const QStringList labels = flashLabels(f);
    w.takeMessages();

    w.openFlash(path);
    const std::vector<std::string> messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    const std::string missing =
        missingFrom(messages[0], {"The journal " + x35::quoted(journal), c.says,
                                  "it was set aside as " + x35::quoted(journal + c.setAsideAs) +
                                      " and the flash left as it is.",
                                  "The command stopped there and wrote nothing"});
    QVERIFY2(missing.empty(), missing.c_str());
    // No flash open, no label changed, nothing written: not the journal's bytes, not the stale CRC pair that
    // the pass of "Open Flash" would have corrected.
    QVERIFY(!f.session().flash());
    QCOMPARE(f.ListBox1->count(), 0);
    QCOMPARE(flashLabels(f), labels);
    QVERIFY(keepsOnlyWhatNeedsNoFlash(f));
    const Bytes left = x35::test::readFile(path);
    QVERIFY(left == before);
    QVERIFY(storedPair(left) == storedPair(before));
    // Set aside whole, never cut: it may hold all that is left of the dump's old bytes.
    QVERIFY(!x35::test::fileExists(journal));
    const std::string aside = journal + c.setAsideAs;
    QCOMPARE(std::filesystem::file_size(aside), journalSize);
    if (journalSize < k2GiB)
        QVERIFY(x35::test::readFile(aside) == journalBefore);
}

// Another program plants a journal beside the dump the window holds open, its one committed record over the
// start of the dump: Ctrl+Z says so and asks nothing, and the next change sets it aside as the message
// said; no byte at 0 is ever written.
void FailingDiskWindowTest::aRecordAtOffset0PlantedBesideTheOpenDumpIsNeverUndone() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo("c.bin");
    const std::string journal = journalPathOf(path);
    QVERIFY(!x35::test::fileExists(journal));
    x35::test::plant(path, {{0, 256, "5_wbmp"}}, RecordState::Committed);
    const Bytes before = x35::test::readFile(path), planted = x35::test::readFile(journal);
    w.takeMessages();

    w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier);
    std::vector<std::string> messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    const std::string said =
        missingFrom(messages[0],
                    {kAtOffset0, "the next command that writes to the flash sets it aside and stops, writing "
                                 "nothing."});
    QVERIFY2(said.empty(), said.c_str());
    QVERIFY(w.script->questions.empty());
    QVERIFY(f.session().flash());
    QVERIFY(x35::test::readFile(path) == before);
    QVERIFY(x35::test::readFile(journal) == planted);

    // "->" is that command.
    takeBlackSource(w);
    w.takeMessages();
    w.click(f.Button1);
    messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    const std::string missing =
        missingFrom(messages[0], {kAtOffset0, "it was set aside as " + x35::quoted(journal + ".foreign"),
                                  "The command stopped there and wrote nothing; run it again"});
    QVERIFY2(missing.empty(), missing.c_str());
    QVERIFY(x35::test::readFile(path) == before);
    QVERIFY(!x35::test::fileExists(journal));
    QVERIFY(x35::test::readFile(journal + ".foreign") == planted);
    QVERIFY(f.session().flashPicture != f.session().source);

    // Run again, it goes in with a journal of its own, and the start of the dump stays as it was.
    QVERIFY(f.session().flash());
    w.click(f.Button1);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    const Bytes after = x35::test::readFile(path);
    QVERIFY(after != before);
    QVERIFY(std::equal(after.begin(), after.begin() + 256, before.begin()));
    QCOMPARE(f.session().flashPicture, f.session().source);
    QVERIFY(x35::test::fileExists(journal));
}

// A byte written outside the plan at the dump's sync, and then the write that puts it back fails: the
// bytes outside go back before the journal's, so the change itself is still rolled back from the journal,
// and the error says that the one byte stays.
void FailingDiskWindowTest::aPutBackThatFailsTooIsSaidAndNothingMoreIsWritten() {
    ReadyWindow r(false);
    TForm1& f = r.f;
    const Bytes before = x35::test::readFile(r.path);
    DumpHooks calls(r.w.dir.path(), r.path);
    bool strayed = false;
    calls.beforeSync = [&](int fd) {
        const uint8_t stray = static_cast<uint8_t>(~before[kStray]);
        if (!strayed && ::pwrite(fd, &stray, 1, kStray) == 1) {
            strayed = true;
            calls.fail(CallMatch({CallKind::Pwrite}), 0, EIO);
        }
    };
    {
        const ScopedFileCalls installed(calls);
        r.w.click(f.Button1);
    }
    QVERIFY(strayed);
    std::vector<std::string> messages = r.w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    const std::string missing =
        missingFrom(messages[0], {"the dump changed outside what was written",
                                  "The change was rolled back from the journal, but the bytes that changed "
                                  "outside it could not be put back (",
                                  "Input/output error", "they stay as they are."});
    QVERIFY2(missing.empty(), missing.c_str());
    Bytes expected = before;
    expected[kStray] = static_cast<uint8_t>(~before[kStray]);
    QVERIFY(x35::test::readFile(r.path) == expected);
    QVERIFY(f.session().flash());
    QCOMPARE(f.session().flashPicture,
             DrawFlashPicture(*f.session().flash(), f.session().table.at(k101x80)));

    // Nothing is in flight: opening it again settles nothing; its CRC pass brings the pair up to date with
    // the byte that stayed, and writes nothing else.
    r.w.openFlash(r.path);
    const Bytes reopened = x35::test::readFile(r.path);
    QVERIFY(std::equal(reopened.begin(), reopened.begin() + kStoredCrcOffset, expected.begin()));
    QVERIFY(std::equal(reopened.begin() + kStoredCrcOffset + 4, reopened.end(),
                       expected.begin() + kStoredCrcOffset + 4));
    QVERIFY(f.session().flash());
}

QTEST_MAIN(FailingDiskWindowTest)
#include "failing_disk_window_test.moc"
