#include "tests/reliability/swept_commands.h"

#include "base/io_seam.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_commands.h"
#include "pictures/picture_file.h"
#include "skins/skin_commands.h"
#include "skins/skin_file.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace x35::test {

// The dump must exist already: its device and inode are taken once, here, and a file put in its
// place later under the same name would not be recognised.
DumpHooks::DumpHooks(const std::string& folder, const std::string& dump) : FaultCalls(folder) {
    struct stat st {};
    if (::stat(dump.c_str(), &st) != 0)
        throw std::runtime_error("no dump " + dump);
    m_device = st.st_dev;
    m_inode = st.st_ino;
}

// Compares the open file itself, not a path. A descriptor that fstat refuses counts as not the
// dump, so its call goes on without a hook.
bool DumpHooks::isDump(int fd) const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
}

int64_t DumpHooks::pread(int fd, void* buf, size_t n, uint64_t at) {
    if (beforeRead && isDump(fd))
        beforeRead(fd, n, at);
    return FaultCalls::pread(fd, buf, n, at);
}

int64_t DumpHooks::pwrite(int fd, const void* buf, size_t n, uint64_t at) {
    if (beforeWrite && isDump(fd))
        beforeWrite(fd);
    return FaultCalls::pwrite(fd, buf, n, at);
}

int DumpHooks::fsync(int fd) {
    if (beforeSync && isDump(fd))
        beforeSync(fd);
    return FaultCalls::fsync(fd);
}

// Shares beforeSync with fsync, so a hook sees the dump's sync whichever of the two calls makes
// it.
int DumpHooks::fdatasync(int fd) {
    if (beforeSync && isDump(fd))
        beforeSync(fd);
    return FaultCalls::fdatasync(fd);
}

int DumpHooks::fstat(int fd, FileStatus* status) {
    const int result = FaultCalls::fstat(fd, status);
    if (result == 0 && dumpJustWritten && isDump(fd)) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        status->modifiedNs = status->changedNs = now;
    }
    return result;
}

Picture checkerboard(int width, int height) {
    Picture p = Picture::filled(width, height, kWhite);
    // The square at x 0, y 0 is black; x 4, y 0 gives 1 + 0, odd, so white; x 4, y 4 gives 1 + 1,
    // so black again.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x / 4 + y / 4) % 2 == 0)
                p.setPixel(x, y, kBlack);
    return p;
}

namespace {

void require(bool done, const std::string& what) {
    if (!done)
        throw std::runtime_error(what);
}

std::string outcomeText(const CommandOutcome& r) {
    return r.messages.empty() ? std::string("no message") : r.messages.front();
}

// A picture of entry e's size with a pattern of its own for each seed.
Picture patterned(const PictureEntry& e, uint8_t seed) {
    // The seed counts modulo 5 only: seeds 1 and 6 give the same picture, 1 and 2 do not. With
    // seed 0 the first row is black at x 0 and 3, white at 1, 2 and 4, and so on.
    Picture p = Picture::filled(static_cast<int>(e.PaddedWidth()), e.Height, kWhite);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if ((x * 7 + y * 3 + seed) % 5 < 2)
                p.setPixel(x, y, kBlack);
    return p;
}

void importThrough(WriteSession& session, size_t k, const Picture& picture, const std::string& command) {
    const PictureTable table = ReadPictureTable(session.flash());
    const PictureEntry& e = table.at(k);
    const ImportOutcome r = ImportPicture(session, picture,
                                          {.selected = &e,
                                           .name = pictureName(k),
                                           .flashViewWidth = static_cast<int>(e.PaddedWidth()),
                                           .flashViewHeight = e.Height},
                                          ApplyHow{command});
    require(r.done() && r.wrote, command + " wrote nothing: " + outcomeText(r));
}

} // namespace

void importPicture(const std::string& dump, const std::string& picture) {
    WriteSession session(dump);
    importThrough(session, kSweptPicture, PadSourcePicture(LoadPictureFile(picture)).picture, "import");
}

void importPictures(const std::string& dump, const std::string& folder) {
    WriteSession session(dump);
    const PictureTable table = ReadPictureTable(session.flash());
    const BatchImportOutcome r =
        ImportAllPictures(session, table, {.dir = folder}, ApplyHow{"import --all"});
    require(r.done() && r.picturesChanged > 0,
            "import --all wrote nothing: " + outcomeText(r));
}

void insertSkin(const std::string& dump, const std::string& skin) {
    WriteSession session(dump);
    const PictureTable table = ReadPictureTable(session.flash());
    const InsertOutcome r =
        InsertSkin(session, table, {.header = ReadSkinHeader(skin), .skinPath = skin},
                   ApplyHow{"skin-insert"});
    require(r.done() && r.picturesWritten > 0,
            "skin-insert wrote nothing: " + outcomeText(r));
}

void fixCrc(const std::string& dump) {
    WriteSession session(dump);
    const CommandOutcome pass = CrcPass(session, ApplyHow{"crc --fix"});
    require(pass.done() && pass.crc.result && pass.crc.result->wrote && pass.crc.result->matches,
            "crc --fix did not correct the CRC: " + pass.reason());
}

void stepOnce(const std::string& dump, bool back) {
    WriteSession session(dump);
    // A step count other than one throws, which covers a history with nothing left to undo or
    // redo.
    const CommandOutcome out = back ? session.undo(1) : session.redo(1);
    require(!out.refused() && !out.failed() && out.stepped.size() == 1,
            std::string(back ? "undo" : "redo") + " did not take its step: " + out.reason());
}

void restoreOriginal(const std::string& dump) {
    WriteSession session(dump);
    const CommandOutcome out = session.restore();
    require(!out.refused() && out.writtenBack.any(), "restore wrote nothing: " + out.reason());
}

void openForWriting(const std::string& dump, RecoveryKind expected) {
    const WriteSession session(dump);
    require(session.recovery().recovered == expected,
            "the opening did not settle the change as expected: " + session.recovery().reason());
}

std::string savePictureFor(const TempDir& dir, const std::string& dump, size_t k, const std::string& name) {
    // The entry is copied, because the flash and the table it comes from are temporaries that end
    // with this statement.
    const PictureEntry e = ReadPictureTable(FullFlash(dump, FlashAccess::ReadOnly)).at(k);
    const std::string path = dir.file(name.empty() ? pictureFileName(k, PictureFormat::Bmp) : name);
    SaveBmp(checkerboard(static_cast<int>(e.PaddedWidth()), e.Height), path);
    return path;
}

std::string saveOtherSkin(const TempDir& dir, const std::string& name) {
    // Declared before the flash, so that the flash object is destroyed before its folder. The skin
    // goes to the caller's dir and outlives both.
    const TempDir elsewhere;
    const FullFlash inverted(makeInvertedDemoFlash(elsewhere, "inverted.bin"), FlashAccess::ReadOnly);
    const std::string path = dir.file(name);
    ExportSkin(inverted, ReadPictureTable(inverted), path, {});
    return path;
}

void makeCrcStale(const std::string& dump) {
    patchFile(dump, kStoredCrcOffset, {0, 0, 0, 0});
}

void changeThroughSession(const std::string& dump, size_t k, uint8_t seed) {
    WriteSession session(dump);
    importThrough(session, k, patterned(ReadPictureTable(session.flash()).at(k), seed), "import");
}

void interruptImport(const TempDir& dir, const std::string& dump, Tear tear) {
    // Saved before the hooks are installed, so the writing of the picture file is no part of the
    // interrupted run.
    const std::string picture = savePictureFor(dir, dump, kSweptPicture, "interrupted.bmp");
    DumpHooks calls(dir.path(), dump);
    // The loss is armed only when the dump itself is about to be synced, so earlier syncs of other
    // files, such as the journal, pass. The hook runs before the call is handed on, which makes
    // this very sync the one at count 0.
    calls.beforeSync = [&calls](int) { calls.loseAt(CallMatch(kSyncCalls), 0); };
    bool lost = false;
    try {
        const ScopedFileCalls installed(calls);
        importPicture(dump, picture);
    } catch (const PowerLoss&) {
        lost = true;
    }
    require(lost, "the import was not interrupted at the dump's sync");
    // By now the unwinding has ended both the session and the installed calls, so nothing of the
    // import still runs while the disk is laid.
    calls.layDiskState(tear);
    std::filesystem::remove(picture);
}

} // namespace x35::test
