#include "change/write_session.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/platform.h"
#include "change/commit.h"
#include "change/flash_pen.h"
#include "change/outside_changes.h"
#include "change/write_proof.h"
#include "flash/picture_table.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace x35 {

namespace {

// The plan's ranges as the journal records them.
std::vector<JournalRange> journalRangesOf(const WritePlan& plan) {
    std::vector<JournalRange> ranges;
    ranges.reserve(plan.ranges.size());
    for (const WriteRange& r : plan.ranges) {
        if (r.bytes.empty())
            continue;
        // A range inside one recorded before it is laid over that one's bytes: a record's ranges start
        // where a picture starts, and a later range wins where two meet, as in the dump.
        const auto outer = std::find_if(ranges.begin(), ranges.end(), [&](const JournalRange& q) {
            return q.offset <= r.offset && r.end() <= q.end();
        });
        if (outer != ranges.end())
            layRange(outer->bytes, outer->offset, r);
        else
            ranges.push_back(r);
    }
    return ranges;
}

// "1 picture (1040 bytes) and the CRC": what a plan writes, for the messages, counted as its commit counts.
std::string summaryOf(const WritePlan& plan) {
    ChangeCount count;
    for (const WriteRange& r : plan.ranges)
        count.add(r.picture, r.bytes.size());
    return changeCountText(count);
}

struct Stretch {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Where the file differs from expected (the session's image), as stretches of differing bytes, up to the
// shorter one's end (no write of the session changes the dump's size, and the stray bytes are put back from
// the image), leaving out the bytes of the runs: read a chunk at a time, with no second copy of the dump.
std::vector<Stretch> differencesInFile(const FullFlash& flash, std::span<const uint8_t> expected,
                                       const std::vector<RangeRun>& leftOut = {}) {
    constexpr size_t kChunk = 64 * 1024;
    const std::unique_ptr<uint8_t[]> chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
    std::vector<Stretch> out;
    const uint64_t n = std::min<uint64_t>(expected.size(), flash.size());
    size_t run = 0; // the first run that does not end before the byte looked at
    for (uint64_t at = 0; at < n; at += kChunk) {
        const std::span<uint8_t> now(chunk.get(), static_cast<size_t>(std::min<uint64_t>(kChunk, n - at)));
        flash.readInto(at, now);
        if (std::equal(now.begin(), now.end(), expected.begin() + static_cast<std::ptrdiff_t>(at)))
            continue;
        for (size_t i = 0; i < now.size(); ++i) {
            const uint64_t byte = at + i;
            if (now[i] == expected[static_cast<size_t>(byte)])
                continue;
            while (run < leftOut.size() && leftOut[run].end <= byte)
                ++run;
            if (run < leftOut.size() && leftOut[run].offset <= byte)
                continue;
            if (!out.empty() && out.back().offset + out.back().size == byte)
                ++out.back().size;
            else
                out.push_back({byte, 1});
        }
    }
    return out;
}

std::string stretchesText(const std::vector<Stretch>& stretches) {
    std::string text;
    uint64_t bytes = 0;
    for (size_t i = 0; i < stretches.size(); ++i) {
        bytes += stretches[i].size;
        if (i < 3)
            text += (i == 0 ? "" : ", ") + offsetText(stretches[i].offset) +
                    (stretches[i].size > 1 ? " to " + offsetText(stretches[i].offset + stretches[i].size - 1)
                                           : std::string());
    }
    if (stretches.size() > 3)
        text += " and " + std::to_string(stretches.size() - 3) + " more";
    return text + " (" + std::to_string(bytes) + (bytes == 1 ? " byte)" : " bytes)");
}

} // namespace

// The observer of every commit of a session: the order is the journal's (old bytes durable before the
// first new byte, marked committed only after the proof), and the checks around it are the session's.
class WriteSession::Commit final : public CommitObserver {
public:
    Commit(WriteSession& session, std::string command) : m_session(session), m_command(std::move(command)) {}

    void beforeFirstWrite(FullFlash& flash, const WritePlan& plan) override {
        m_record.reset();
        m_proof.reset();
        m_leftWritten.clear();
        // A plan is never laid over bytes the session has not seen: another program's change since the
        // opening, or another file under the dump's name, stops it before its first byte. The session's image
        // is that check without a read while the file's status says nothing was written since it was made.
        if (!std::exchange(m_session.m_imageHoldsForChange, false))
            m_session.readImage();
        DumpImage& image = m_session.m_image;
        // Checked (another program's change found, recorded, and gone on from where it lies clear of the
        // plan), the image stands for the file before the write: the journal and the proof take it instead
        // of reading the dump again, and it becomes the dump after the write. The bytes it held where the
        // plan writes are kept, to make it the dump before the write again when the change is taken back.
        m_session.noticeOutsideBefore(image, plan);
        m_runs = runsOf(plan.ranges, RunJoin::Touching);
        m_old.ranges.clear();
        for (const RangeRun& run : m_runs)
            m_old.add(run.offset,
                      std::vector<uint8_t>(image.bytes.begin() + static_cast<std::ptrdiff_t>(run.offset),
                                           image.bytes.begin() + static_cast<std::ptrdiff_t>(run.end)),
                      {});
        if (const Stepping* step = m_session.m_stepping) {
            // An undo or redo is a change of its own through a record the journal keeps.
            m_record.emplace(JournaledCommit::step(flash, m_session.m_place.path, step->record, step->direction));
            m_backText = stepName(step->record, step->direction) + " was taken back";
            layOverImage(image, plan.ranges);
        } else if (m_session.m_options.journal) {
            const JournalPlace& place = m_session.m_place;
            prepareJournalPlace(place);
            // The record's old bytes and hashes come from the image, which it leaves as the dump after it.
            m_record.emplace(Journal::withPen(flash, place.path)
                                 .begin(m_command, journalRangesOf(plan), m_session.m_arguments, image));
            if (!m_record->notice().empty())
                m_session.m_notices.push_back(m_record->notice());
            if (const std::string notice = journalPlaceNotice(place, flash.path());
                !notice.empty() && !m_session.m_placeSaid) {
                m_session.m_notices.push_back(notice);
                m_session.m_placeSaid = true;
            }
        } else {
            layOverImage(image, plan.ranges);
        }
        m_laid = true;
        if (m_session.m_options.proof)
            m_proof.emplace(image, plan.ranges);
    }

    void afterSync(FullFlash& flash, const WritePlan& plan) override {
        if (m_proof) {
            try {
                m_proof->check(flash);
            } catch (const Error& e) {
                failedProof(flash, plan, e);
            }
        }
        std::string unmarked;
        if (m_record) {
            try {
                m_record->markCommitted();
            } catch (const Error& e) {
                // The change is in the dump whole and proved; only its mark is missing, and recovery finds
                // the dump in the record's after-state and keeps it.
                m_leftWritten = summaryOf(plan) + ", which stay in the dump: the journal could not mark the "
                                                  "change done, and the next opening for writing keeps it";
                unmarked = e.what();
            }
            m_record.reset();
        }
        // What the dump holds now is the image: what the session wrote over what it had seen, which the proof
        // read back. Without the proof the writes are trusted as written.
        m_laid = false;
        m_session.rememberState(m_session.m_image);
        m_session.takeStatus();
        if (identityOfPath(flash.path()) != flash.identity())
            movedAway(flash, plan);
        if (!unmarked.empty())
            throw Error(unmarked + (unmarked.ends_with('.') ? " " : ". ") +
                            "The change itself is in the dump whole; the next opening for writing keeps it.",
                        ErrorKind::Failed);
    }

    std::string afterFailure(FullFlash& flash, const WritePlan& plan) override {
        std::string said = rollBack(flash, plan);
        rereadAsSeen();
        return said;
    }

    const std::string& leftWritten() const { return m_leftWritten; }

private:
    // The image as the dump was before the change again.
    void imageBackToBefore() {
        if (std::exchange(m_laid, false))
            layOverImage(m_session.m_image, m_old.ranges);
    }

    // After a failure the dump is read again: what it holds now is what the session has seen.
    void rereadAsSeen() {
        m_laid = false;
        m_session.readImageOrNothing();
        m_session.rememberState(m_session.m_image);
    }

    // The dump's name no longer leads to the file written. Moved (it still has a name): the change is in
    // it, whole and proved, and its journal is found from the new name; said as made, but no success,
    // since the name the command was given no longer holds it. Replaced (no name left): it went nowhere
    // anyone can reach.
    [[noreturn]] void movedAway(const FullFlash& flash, const WritePlan& plan) {
        uint64_t names = 0;
        try {
            names = flash.linkCount();
        } catch (const Error&) {
        }
        if (names == 0)
            throw Error("the change went into the file that was " + flash.path() +
                            ", which another program replaced; that file no longer has a name here",
                        ErrorKind::Failed);
        const std::optional<std::string> now = flash.currentName();
        m_leftWritten = summaryOf(plan) + (now ? ", which the dump holds under its new name " + quoted(*now)
                                               : ", which the dump holds wherever it was moved");
        throw Error(now ? "the dump was moved to " + quoted(*now) + " during the change; it holds the whole change"
                        : "the dump was moved away during the change; it holds the whole change",
                    ErrorKind::Failed);
    }

    [[noreturn]] void failedProof(FullFlash& flash, const WritePlan& plan, const Error& e) {
        if (!m_record) {
            m_leftWritten = summaryOf(plan) + ", which stay in the dump";
            rereadAsSeen();
            throw Error(std::string(e.what()) + ". The bytes written stay in the dump (" + summaryOf(plan) +
                            "), since there is no journal to take them back.",
                        e.kind());
        }
        const std::string said = rollBack(flash, plan);
        rereadAsSeen();
        throw Error(std::string(e.what()) + "." + (said.empty() ? "" : " " + said), e.kind());
    }

    // Puts every byte outside the plan that differs from the dump as it was before the change back from
    // the image, then the plan's ranges from the journal; says what it did, for the error. The bytes outside
    // go first: once they are back, the dump is the record's before-state with some of its ranges laid over
    // it, which the journal settles at the next opening even when its own put-back fails now.
    std::string rollBack(FullFlash& flash, const WritePlan& plan) {
        if (!m_record)
            return {};
        std::optional<JournaledCommit> record = std::move(m_record);
        m_record.reset();
        // Bytes another writer (or a fault below this tool) changed beside the plan are in no journal; the
        // image still holds them as they were before the change, where the plan does not write. Putting them
        // back is not journaled: a crash during it leaves them as they were found.
        const std::vector<uint8_t>& image = m_session.m_image.bytes;
        std::vector<Stretch> stray;
        std::string strayFailed;
        try {
            stray = differencesInFile(flash, image, m_runs);
            for (const Stretch& s : stray)
                FlashPen::write(flash, s.offset,
                                std::span<const uint8_t>(image).subspan(static_cast<size_t>(s.offset),
                                                                        static_cast<size_t>(s.size)));
            if (!stray.empty())
                FlashPen::sync(flash);
        } catch (const Error& again) {
            strayFailed = again.what();
        }
        imageBackToBefore();
        try {
            record->rollBack();
        } catch (const Error& again) {
            m_leftWritten = summaryOf(plan) + ", which may stay in the dump until the next opening for writing "
                                              "settles the change";
            const std::string failed =
                "Writing the old bytes back from the journal failed too (" + std::string(again.what()) + ")";
            if (strayFailed.empty())
                return failed + "; the flash was left as it is and its journal kept, and the next command that "
                                "opens the flash for writing puts it back.";
            return failed + ", and so did putting back the bytes changed outside it (" + strayFailed +
                   "): the flash was left as it is and its journal kept. Those bytes are in no journal, so the "
                   "next opening for writing finds the flash in neither state of the change and leaves it as "
                   "it is.";
        }
        if (!strayFailed.empty())
            return m_backText + ", but the bytes that changed outside it could not be put back (" +
                   strayFailed + "); they stay as they are.";
        std::vector<Stretch> still;
        try {
            still = differencesInFile(flash, image);
        } catch (const Error& again) {
            return m_backText + ", but the flash could not be read again to see that it is as it was before it (" +
                   std::string(again.what()) + "); the journal is kept.";
        }
        if (!still.empty())
            return m_backText + ", yet the flash still differs from the way it was before it at " +
                   stretchesText(still) + "; the journal is kept.";
        if (stray.empty())
            return m_backText + ": the flash is as it was before it.";
        return m_backText + ", and the bytes changed outside it at " +
               stretchesText(stray) + " were put back as they were: the flash is as it was before it.";
    }

    WriteSession& m_session;
    std::string m_command;
    std::vector<RangeRun> m_runs; // the plan's, as written
    WritePlan m_old;              // what the image held where the runs lie, before the change
    bool m_laid = false;          // whether the image holds the change
    std::optional<JournaledCommit> m_record;
    std::optional<WriteProof> m_proof;
    std::string m_leftWritten;
    std::string m_backText = "The change was rolled back from the journal";
};

namespace {

// A file that is no dump at all (random bytes, a sparse file of gigabytes) is not written into: its
// "pictures" would be bytes of something else.
void refuseImplausible(const FullFlash& flash, const std::string& reason) {
    if (!reason.empty())
        throw Error(noDumpText(flash.path(), reason) + ". Nothing was written.",
                    ErrorKind::Unusable);
}

} // namespace

WriteSession::WriteSession(const std::string& path, SessionOptions options)
    : m_flash(path, options.dryRun ? FlashAccess::ReadOnly : FlashAccess::ReadWrite), m_options(options),
      m_place(locateJournal(m_flash)) {
    refuseImplausible(m_flash, implausibleSizeReason(m_flash.size()));
    // Where a journal of this file may be that the session cannot find, it writes nothing, and its dry
    // run says so as well.
    requireJournalKnown(m_place);
    // A journal that is not this dump's and has nothing to settle is set aside, and the command goes on.
    if (m_options.journal && !m_options.dryRun)
        say(setAsideIfNotThisDumps(m_flash, m_place.path));
    if (m_options.dryRun)
        openForDryRun();
    else
        openForWriting();
}

void WriteSession::openForWriting() {
    // A journal that cannot be trusted, or a dump in neither state of its interrupted change, stops the
    // opening here (the journal's Error): nothing is written, and a second run works on the flash as it is.
    m_recovery = Journal::withPen(m_flash, m_place.path).recover();
    refuseImplausible(m_flash, implausibleDumpReason(m_flash));
    try {
        // The one read of the whole dump a session makes while nothing else writes to it.
        readImage();
        rememberState(m_image);
        // Bytes another program changed since the journal last saw the dump become a row of its history.
        if (m_options.journal)
            sayOutside(noticeOutsideChange(m_flash, m_place.path, m_image.bytes, Noticing::Record, &m_image.map));
    } catch (const Error& e) {
        // What recovery wrote is settled and stays; an error that did not say so would read as though the
        // flash were as it was before the command.
        if (m_recovery.recovered == RecoveryKind::Clean)
            throw;
        std::string said = m_recovery.reason();
        if (said.ends_with('.'))
            said.pop_back();
        throw Error(std::string(e.what()) + ". " + said + "; nothing else was written.", e.kind());
    }
}

void WriteSession::openForDryRun() {
    // The real run settles an interrupted change before it reads a picture; the dry run reads the dump as
    // that will leave it, without writing it. A journal that cannot be trusted stops both there.
    m_forecast = Journal(m_flash, m_place.path).forecastRecovery();
    m_recovery = m_forecast->outcome;
    // What is said of the interrupted change is what a reading command says of it, as the dump is now.
    std::string notice;
    try {
        notice = Journal(m_flash, m_place.path).interruptedNotice();
    } catch (const Error& e) {
        notice = e.what();
    }
    if (!notice.empty())
        m_recovery.messages.push_back(notice);
    for (const WriteRange& r : m_forecast->putBack.ranges)
        FlashPen::layOver(m_flash, r.offset, r.bytes);
    refuseImplausible(m_flash, implausibleDumpReason(m_flash));
    // It cannot foresee a disk that fills meanwhile.
    if (m_options.journal)
        checkJournalCanBeMade(m_place);
}

WriteSession::~WriteSession() = default;

OutputOptions WriteSession::outputOptions() const {
    return outputsClearOf(m_flash, m_place);
}

void WriteSession::readImage() const {
    m_imageStatusKnown = false;
    // The status first: a write after it changes what a later status says, even one the read below took in.
    const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const FileStatus status = m_flash.status();
    const size_t size = static_cast<size_t>(status.size);
    try {
        if (size > 0 && m_image.bytes.size() == size &&
            m_image.map.blocks.size() == (size + kMapBlockSize - 1) / kMapBlockSize) {
            // Read again over the copy of what was seen (a status that cannot be trusted, most often of
            // the session's own write a moment ago): compared a chunk at a time, and only what differs is
            // taken in and hashed again.
            refreshImage(m_image, [&](uint64_t from, std::span<uint8_t> out) { m_flash.readInto(from, out); });
        } else {
            // The buffer is reused: a read of a dump whose size did not change fills no new memory, and the
            // first is backed by large pages where the system has them.
            if (m_image.bytes.capacity() < size) {
                m_image.bytes.clear();
                m_image.bytes.shrink_to_fit();
                m_image.bytes.reserve(size);
                preferLargePages(m_image.bytes.data(), m_image.bytes.capacity());
            }
            m_image.bytes.resize(size);
            m_flash.readInto(0, m_image.bytes);
            m_image.map = mapOf(m_image.bytes);
        }
    } catch (...) {
        // Part of it may be new and its map not: a copy is never kept so.
        m_image.bytes.clear();
        m_image.map = {};
        throw;
    }
    if (m_flash.size() != status.size)
        throw Error("Another program changed the length of " + quoted(path()) + " while it was read here.",
                    ErrorKind::Failed);
    m_imageStatus = status;
    m_imageStatusAt = at;
    m_imageStatusKnown = true;
}

void WriteSession::readImageOrNothing() const {
    try {
        readImage();
    } catch (const Error&) {
        m_image.bytes.clear();
        m_image.map = {};
        m_imageStatusKnown = false;
    }
}

void WriteSession::takeStatus() const {
    m_imageStatusKnown = false;
    try {
        m_imageStatusAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        m_imageStatus = m_flash.status();
        m_imageStatusKnown = true;
    } catch (const Error&) {
    }
}

bool WriteSession::imageTrusted() const {
    if (!m_imageStatusKnown || m_image.bytes.size() != m_seenSize || !(m_image.map.whole == m_seenHash))
        return false;
    try {
        return unchangedSince(m_imageStatus, m_imageStatusAt, m_flash.status());
    } catch (const Error&) {
        return false;
    }
}

void WriteSession::rememberState(const DumpImage& image) {
    // An image that could not be read makes the next check fail rather than pass.
    m_seenSize = image.bytes.empty() && m_flash.size() != 0 ? UINT64_MAX : image.bytes.size();
    m_seenHash = image.map.whole;
}

void WriteSession::takeAsSeen() {
    readImage();
    rememberState(m_image);
    if (m_options.journal)
        sayOutside(noticeOutsideChange(m_flash, m_place.path, m_image.bytes, Noticing::Record, &m_image.map));
}

// Outside-change hooks: the session's part of change/outside_changes.h.
void WriteSession::say(std::string notice) {
    if (!notice.empty())
        m_notices.push_back(std::move(notice));
}

void WriteSession::sayOutside(const OutsideNotice& found) {
    if (found.text.empty())
        return;
    // A journal set aside is news to every front end; a row recorded, only to those that did not see why.
    (found.setAside ? m_notices : m_outsideChanges).push_back(found.text);
}

void WriteSession::noticeOutsideBefore(const DumpImage& image, const WritePlan& plan) {
    if (!m_options.journal || identityOfPath(path()) != m_flash.identity() || image.bytes.size() != m_seenSize ||
        image.map.whole == m_seenHash)
        return verifyImage(image);
    // Another program wrote since the session last read the dump. The plan was made from what the front
    // end reads now, so it goes on when that program's blocks lie clear of its ranges and of the picture
    // table the plan was placed by; else it stops as before, with the outside change recorded.
    const OutsideNotice found =
        noticeOutsideChange(m_flash, m_place.path, image.bytes, Noticing::FindOnly, &image.map);
    const PictureTableLocation table = pictureTableLocation(m_flash.model());
    const bool clear = !found.setAside && !found.blocks.empty() &&
                       std::none_of(found.blocks.begin(), found.blocks.end(), [&](const WriteRange& b) {
                           const auto meets = [&](uint64_t from, uint64_t to) {
                               return b.offset < to && from < b.end();
                           };
                           return meets(table.first, table.last + 1) ||
                                  std::any_of(plan.ranges.begin(), plan.ranges.end(),
                                              [&](const WriteRange& r) { return meets(r.offset, r.end()); });
                       });
    if (!clear)
        return verifyImage(image);
    sayOutside(noticeOutsideChange(m_flash, m_place.path, image.bytes, Noticing::Record, &image.map));
    rememberState(image);
}

void WriteSession::mapAfterWrite() {
    if (m_options.journal && !m_image.bytes.empty())
        appendMapOf(m_place.path, m_flash, m_image);
}

void WriteSession::verifyImage(const DumpImage& image) const {
    if (identityOfPath(path()) != m_flash.identity())
        throw Error(quoted(path()) + " no longer leads to the file that was opened: another program moved, "
                                     "deleted or replaced it. Nothing was written.",
                    ErrorKind::Failed);
    if (image.bytes.size() != m_seenSize || !(image.map.whole == m_seenHash)) {
        const std::string how = image.bytes.size() != m_seenSize && m_seenSize != UINT64_MAX
                                    ? "its size went from " + std::to_string(m_seenSize) + " to " +
                                          std::to_string(image.bytes.size()) + " bytes"
                                    : "its bytes are not the ones read here";
        throw Error("Another program changed " + quoted(path()) + " since it was read here (" + how +
                        "). Nothing was written.",
                    ErrorKind::Failed);
    }
}

void WriteSession::verify() const {
    if (!imageTrusted())
        readImage();
    verifyImage(m_image);
}

PlanChange WriteSession::commit(const CheckedPlan& checked, const std::string& command) {
    if (m_options.dryRun) {
        PlanChange change = planChange(m_flash, checked);
        // The journal the real run adds its record to must take it where it lives: a rewrite (an older
        // format, a journal at its bound) makes a file beside it.
        if (change.any() && m_options.journal)
            Journal(m_flash, m_place.path).checkRecordCanBeStored(command, journalRangesOf(checked.plan),
                                                                 m_arguments);
        return change;
    }
    m_commit = std::make_unique<Commit>(*this, command);
    return commitPlan(m_flash, checked, m_around ? m_around(*m_commit) : *m_commit);
}

void FlashPen::layAroundCommits(WriteSession& session, Around around) {
    session.m_around = std::move(around);
}

Applied WriteSession::apply(ChangePlan plan, CommandOutcome& outcome, const ApplyHow& how) {
    // Asked before the plan is checked: making room for its ranges on the disk stamps the file's times as
    // a write does.
    m_imageHoldsForChange = !m_options.dryRun && imageTrusted();
    Applied applied;
    if (!outcome.done()) {
        // The window's order: a refusal still runs the AutoCRC pass, which a failure of its own only notes.
        if (how.afterRefusal == AfterRefusal::RunCrcPass && !m_options.dryRun) {
            try {
                applied.checked = checkPlan(m_flash, WritePlan{}, plan.crc);
                applied.change = commit(applied.checked, how.command);
                outcome.setCrc(applied.checked.crc);
            } catch (const Error& e) {
                outcome.setCrc(CrcStep::failed(std::string("The CRC was not updated: ") + e.what()));
            }
        }
        return applied;
    }
    applied.checked = checkPlan(m_flash, std::move(plan.plan), plan.crc);
    outcome.setCrc(applied.checked.crc);
    applied.change = commit(applied.checked, how.command);
    return applied;
}

const std::string& WriteSession::leftWritten() const {
    static const std::string none;
    return m_commit ? m_commit->leftWritten() : none;
}

std::vector<std::string> WriteSession::takeNotices() {
    return std::exchange(m_notices, {});
}

std::vector<JournalChange> WriteSession::history() {
    return Journal(m_flash, m_place.path).history();
}

std::optional<JournalChange> WriteSession::nextStep(StepDirection direction) {
    return Journal(m_flash, m_place.path).nextStep(direction);
}

CommandOutcome WriteSession::undo(size_t steps, Overlap overlap) {
    return step(steps, StepDirection::Back, overlap);
}

CommandOutcome WriteSession::redo(size_t steps, Overlap overlap) {
    return step(steps, StepDirection::Forward, overlap);
}

CommandOutcome WriteSession::step(size_t steps, StepDirection direction, Overlap overlap) {
    // After verify() the image holds the dump's bytes (trusted, or read just now), so the plan reads the
    // journal only.
    verify();
    const Journal::Steps planned =
        Journal(m_flash, m_place.path).planSteps(steps, direction, overlap, &m_image.bytes);
    if (!planned.stopped.done())
        return planned.stopped;
    // Each step is a plan of its own, applied as every change is: checked, journaled (its record marked in
    // flight), written, proved, stray bytes put back, marked done; one that fails ends the run, and the
    // steps before it stay done.
    CommandOutcome out;
    for (const Journal::Step& s : planned.steps) {
        const Stepping stepping{s.record, direction};
        m_stepping = &stepping;
        const struct Unset {
            const Stepping*& stepping;
            ~Unset() { stepping = nullptr; }
        } unset{m_stepping};
        try {
            CommandOutcome ignored;
            apply({s.plan, CrcRule::Off}, ignored, {direction == StepDirection::Back ? "undo" : "redo"});
        } catch (const Error& e) {
            // What the put-back could not settle stays for the next opening for writing.
            out.unsettled = !leftWritten().empty();
            const std::string why = e.what();
            out.stop(ErrorKind::Failed,
                     why + (out.unsettled ? (why.ends_with('.') ? " " : ". ") + stepName(s.record, direction) +
                                                " is settled by the next command that opens the flash for writing."
                                          : "") +
                         (out.stepped.empty() ? "" : " " + stepsStayText(out.stepped, direction)));
            return out;
        }
        out.stepped.push_back(steppedChange(s.record, direction));
        // The journal's map of the dump follows each step, so that another program's change after it is
        // told from the tool's own: the map of the image, which is what the step wrote.
        mapAfterWrite();
    }
    // What the steps kept of another program's bytes, and the CRC pair they computed afresh.
    out.messages.insert(out.messages.end(), planned.said.begin(), planned.said.end());
    return out;
}

CommandOutcome WriteSession::restore(RestoreScope scope) {
    // A dry run checks the dump as it finds it: the image where the session trusts it, else a read.
    if (!m_options.dryRun)
        verify();
    const std::vector<uint8_t>* image = !m_options.dryRun || imageTrusted() ? &m_image.bytes : nullptr;
    Journal::Restoring restoring =
        m_options.dryRun
            ? Journal(m_flash, m_place.path).restorePlan(Journal::PlanFor::Checking, &*m_forecast, scope, image)
            : Journal(m_flash, m_place.path).restorePlan(Journal::PlanFor::Writing, nullptr, scope, image);
    CommandOutcome out;
    if (restoring.refused) {
        out.stop(ErrorKind::Refused, std::move(restoring.reason));
        return out;
    }
    if (restoring.plan.empty()) {
        out.messages = std::move(restoring.said);
        return out;
    }
    // Its ranges hold the CRC pair as it was, so no CRC pass follows.
    const Applied applied = apply({std::move(restoring.plan), CrcRule::Off}, out, {"restore"});
    out.writtenBack = restoreCount(applied.checked, applied.change);
    out.messages = std::move(restoring.said);
    return out;
}

CommandOutcome CrcPass(WriteSession& session, const ApplyHow& how) {
    CommandOutcome outcome;
    session.apply({{}, CrcRule::Always}, outcome, how);
    return outcome;
}

bool unchangedSince(const FileStatus& then, int64_t thenAt, const FileStatus& now) {
    if (then.device != now.device || then.inode != now.inode || then.size != now.size ||
        then.modifiedNs != now.modifiedNs || then.changedNs != now.changedNs)
        return false;
    // The coarsest stamps are FAT's, two seconds apart; those of other file systems come from a clock
    // that ticks far more often. One grain for all keeps the decision the same from one run to the next
    // of anything done within it (a test, a sweep that replays a command).
    constexpr int64_t kGrain = int64_t{2} * 1000000000;
    return std::max(then.modifiedNs, then.changedNs) < thenAt - kGrain;
}

WrittenBack restoreCount(const CheckedPlan& checked, const PlanChange& change) {
    WrittenBack back;
    for (size_t i = 0; i < checked.plan.ranges.size(); ++i)
        if (change.written[i])
            back.add(checked.plan.ranges[i].picture, checked.plan.ranges[i].bytes.size());
    return back;
}

} // namespace x35
