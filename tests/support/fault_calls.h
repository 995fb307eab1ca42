#pragma once

// A disk that does not do what it is asked, behind the file-call seam: it records every call, fails or
// shortens a chosen one, and loses the power at a chosen one, after which it can lay a test's folder
// into the state a real disk would hold.
//
// The power-loss model, which decides what survives:
// - The disk writes in sectors of 512 bytes.
// - fsync and fdatasync of a file make its written bytes and its length durable.
// - Creating, renaming or removing a name (open with OpenCreate, rename, renameNoReplace, link, unlink) is
//   durable only after its folder was fsynced; until then the loss undoes it: a file made and never named
//   durably disappears, a rename comes undone, a removed name comes back with the file's durable bytes.
// - Every write since a file's last sync is gone, kept or torn, by one of the patterns of Tear and never
//   at random, so a run can be repeated: all gone, all kept, only the first sector of each such write
//   kept, only its last sector, or every other sector of it (the first, the third, ...). A truncation
//   since the last sync is one small metadata write: it is gone only when all are.
// Only the regular files directly in the folder the double was made for are modelled; what they held
// when it was made counts as durable. Calls on other files are recorded and forwarded, nothing more.

#include "base/io_seam.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace x35::test {

// callKindName names them in this order.
enum class CallKind {
    Open,
    Close,
    Pread,
    Pwrite,
    Read,
    Write,
    Lseek,
    Fsync,
    Fdatasync,
    Ftruncate,
    Fstat,
    Fchmod,
    Fchown,
    Rename,
    RenameNoReplace,
    Link,
    Unlink,
    Reserve,
    Lock,
};
const char* callKindName(CallKind kind);

// The points where a careful program waits for the disk, and the calls that change what it holds.
inline const std::vector<CallKind> kSyncCalls = {CallKind::Fsync, CallKind::Fdatasync};
inline const std::vector<CallKind> kChangeCalls = {CallKind::Pwrite, CallKind::Write, CallKind::Ftruncate,
                                                   CallKind::Rename, CallKind::RenameNoReplace, CallKind::Link,
                                                   CallKind::Unlink};

// One call as the double saw it.
struct FileCall {
    CallKind kind = CallKind::Open;
    // The name the file was opened by (or the name the call gave); empty for a descriptor the double
    // cannot place, such as standard output.
    std::string path;
    std::string to; // the renames: the new name
    int fd = -1;
    int64_t offset = -1; // where a read or write began; -1 for calls that have no place
    size_t size = 0;     // bytes asked for
    int64_t result = 0;
    int error = 0;         // errno of a call that failed
    bool inFolder = false; // on a file (or the folder itself) of the folder the double models
    bool afterLoss = false;
    // Where in the program the call was made: a digest of the return addresses above it. Calls made again
    // from one place (a loop, or the same way taken twice) share it; calls from two places do not.
    uint64_t site = 0;
};
std::string describe(const FileCall& call); // "fdatasync /tmp/x/flash.bin = 0", for failure messages

// Which calls a fault counts: of these kinds, on a file whose name holds pathPart (any file when empty),
// and with inFolderOnly only those on the modelled folder's files.
struct CallMatch {
    CallMatch(std::vector<CallKind> kindsCounted, std::string part = {}, bool folderOnly = false)
        : kinds(std::move(kindsCounted)), pathPart(std::move(part)), inFolderOnly(folderOnly) {}
    std::vector<CallKind> kinds;
    std::string pathPart;
    bool inFolderOnly = false;
    bool matches(const FileCall& call) const;
};

// Thrown in place of the call the power went at; deliberately no std::exception, so that no handler of
// the program under test mistakes it for an error of its own and carries on.
struct PowerLoss {
    size_t call = 0; // its index in the record
};

enum class Tear { AllGone, AllKept, FirstSector, LastSector, EveryOtherSector };
inline constexpr Tear kTears[] = {Tear::AllGone, Tear::AllKept, Tear::FirstSector, Tear::LastSector,
                                  Tear::EveryOtherSector};
const char* tearName(Tear tear);
inline constexpr size_t kSectorSize = 512;

class FaultCalls : public FileCalls {
public:
    // Models the regular files directly in folder as they are now.
    explicit FaultCalls(const std::string& folder);

    // The nth call (counted from 0) that matches fails with err and does nothing.
    void fail(CallMatch match, size_t nth, int err);
    // The nth call that matches, a read or a write, moves at most bytes bytes.
    void shorten(CallMatch match, size_t nth, size_t bytes);
    // The nth call that matches is where the power goes: it throws PowerLoss instead of being made, and
    // from then on every call fails with EIO and changes nothing (a close still frees its descriptor, as
    // the process would on its way out). A close is never where the power goes.
    void loseAt(CallMatch match, size_t nth);

    const std::vector<FileCall>& record() const { return m_record; }
    size_t count(const CallMatch& match) const;
    bool lost() const { return m_lost; }

    // Rewrites the folder's regular files into what the disk holds after the loss (or, without one, after
    // a loss right now): durable names only, each with its file's durable bytes and the writes since its
    // last sync as tear leaves them. Call it once the program has closed its files.
    void layDiskState(Tear tear) const;

    int open(const char* path, unsigned flags, uint32_t permissions) override;
    int close(int fd) override;
    int64_t pread(int fd, void* buf, size_t n, uint64_t at) override;
    int64_t pwrite(int fd, const void* buf, size_t n, uint64_t at) override;
    int64_t read(int fd, void* buf, size_t n) override;
    int64_t write(int fd, const void* buf, size_t n) override;
    int64_t lseek(int fd, int64_t at, Seek from) override;
    int fsync(int fd) override;
    int fdatasync(int fd) override;
    int ftruncate(int fd, uint64_t length) override;
    int fstat(int fd, FileStatus* status) override;
    int fchmod(int fd, uint32_t permissions) override;
    int fchown(int fd, uint32_t owner, uint32_t group) override;
    int rename(const char* from, const char* to) override;
    int renameNoReplace(const char* from, const char* to) override;
    int link(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int reserve(int fd, uint64_t at, uint64_t length) override;
    int lock(int fd, Lock lock) override;

private:
    struct Change {
        bool truncate = false;
        uint64_t at = 0; // a write's offset, or a truncation's length
        std::vector<uint8_t> bytes;
    };
    struct ModelledFile {
        std::vector<uint8_t> durable;
        std::vector<Change> sinceSync;
    };
    struct OpenFile {
        std::string path;
        int file = -1; // the modelled file, or -1
        bool folder = false;
    };
    struct Rule {
        CallMatch match;
        size_t nth = 0;
        enum class Action { Fail, Shorten, Lose } action = Action::Fail;
        int err = 0;
        size_t bytes = 0;
        size_t seen = 0;
    };
    // What happens to a call: made as asked, made with fewer bytes, or failed with an errno.
    struct Verdict {
        int err = 0;
        size_t limit = SIZE_MAX;
    };

    Verdict begin(FileCall& call);
    int64_t end(FileCall call, int64_t result);
    OpenFile placeOf(int fd);
    FileCall callOn(CallKind kind, int fd);
    FileCall callOnName(CallKind kind, const char* path, const char* to = nullptr);
    bool inFolder(const std::string& path) const;
    int fileOfInode(uint64_t device, uint64_t inode, bool fresh, const std::string& path);
    int sync(CallKind kind, int fd);
    void syncFile(int file);
    void syncFolder();

    std::string m_folder; // as realpath gives it
    std::vector<FileCall> m_record;
    std::vector<Rule> m_rules;
    bool m_lost = false;
    std::map<int, ModelledFile> m_files;
    std::map<std::pair<uint64_t, uint64_t>, int> m_fileOfInode;
    std::map<std::string, int> m_durableNames;
    std::map<int, OpenFile> m_open;
    int m_nextFile = 0;
};

} // namespace x35::test
