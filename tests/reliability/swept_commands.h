#pragma once

// The writing commands as the command line runs them, each through one WriteSession from its opening to
// its end, and the folders they are run on: for the power-loss sweeps and for the rows of a failing disk.
// A command that does not do all it does throws, so that a run on a disk that does not fail shows it.

#include "change/journal.h"
#include "pictures/picture.h"
#include "tests/support/fault_calls.h"
#include "tests/support/test_support.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace x35::test {

// The test disk with hooks on the calls that reach the dump (whatever name they came by): each runs just
// before its call goes to the disk, and may do what another program would do at that moment.
class DumpHooks : public FaultCalls {
public:
    DumpHooks(const std::string& folder, const std::string& dump);
    std::function<void(int fd, size_t n, off_t at)> beforeRead; // each pread of the dump
    std::function<void(int fd)> beforeWrite;                    // each pwrite of the dump
    std::function<void(int fd)> beforeSync;                     // each fsync or fdatasync of the dump
    // Every status of the dump reads as written this moment, so that the session never trusts its copy
    // by the file's times: a command replayed to fail its nth read then makes the same reads as the run
    // that counted them, however long the machine took between writing the dump and opening it.
    bool dumpJustWritten = false;

    int64_t pread(int fd, void* buf, size_t n, uint64_t at) override;
    int64_t pwrite(int fd, const void* buf, size_t n, uint64_t at) override;
    int fsync(int fd) override;
    int fdatasync(int fd) override;
    int fstat(int fd, FileStatus* status) override;

private:
    bool isDump(int fd) const;
    uint64_t m_device = 0, m_inode = 0;
};

// 5_wbmp, 104 x 80: 1040 bytes, three sectors to tear.
inline constexpr size_t kSweptPicture = 4;

// Black and white squares of four pixels: unlike any picture of the demo flash.
Picture checkerboard(int width, int height);

// "import FLASH 5 PICTURE": the picture file into kSweptPicture, with the CRC it needs.
void importPicture(const std::string& dump, const std::string& picture);
// "import FLASH --all FOLDER": every N_wbmp.bmp of the folder, at least one of them different.
void importPictures(const std::string& dump, const std::string& folder);
// "skin-insert FLASH SKIN": at least one picture different.
void insertSkin(const std::string& dump, const std::string& skin);
// "crc --fix FLASH" on a dump whose stored CRC is stale.
void fixCrc(const std::string& dump);
// "undo FLASH" or "redo FLASH", one step.
void stepOnce(const std::string& dump, bool back);
// "restore FLASH": something written back.
void restoreOriginal(const std::string& dump);
// The opening for writing itself, which must settle an interrupted change as expected.
void openForWriting(const std::string& dump, RecoveryKind expected);

// Picture k of the dump as a checkerboard in the folder, as "k+1_wbmp.bmp" or under name; gives its path.
std::string savePictureFor(const TempDir& dir, const std::string& dump, size_t k,
                           const std::string& name = {});
// A skin whose every picture differs from the dump's (taken from an inverted demo flash made elsewhere).
std::string saveOtherSkin(const TempDir& dir, const std::string& name = "other.skn");
// Zeros over the stored CRC pair, which the demo flash's pictures do not give.
void makeCrcStale(const std::string& dump);
// One journaled change through a session: picture k filled with a pattern from seed, the CRC with it.
void changeThroughSession(const std::string& dump, size_t k, uint8_t seed);
// An import of a picture into the dump, with the power lost at the dump's sync and the disk laid as tear
// leaves it: FirstSector leaves a pending record with part of the change in the dump, AllKept one with
// all of it (then the mark is what is missing). The picture file is removed again.
void interruptImport(const TempDir& dir, const std::string& dump, Tear tear);

} // namespace x35::test
