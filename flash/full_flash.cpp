#include "flash/full_flash.h"

#include <functional>

#include "base/range_locks.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "base/le.h"
#include "base/platform.h"
#include "flash/foreign_format.h"
#include "flash/write_range.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace x35 {

PhoneModel phoneModelOf(uint8_t modelByte) {
    return modelByte == 0x43 ? PhoneModel::C3I : PhoneModel::S35;
}

std::string hardIdOf(PhoneModel model) {
    return model == PhoneModel::C3I ? "C3I" : "S35";
}

bool isSupportedVersion(uint8_t firmwareVersion) {
    return firmwareVersion >= kFirstSupportedVersion;
}

uint32_t FoldAddress(uint16_t page, uint16_t offset) {
    const uint32_t a = (uint32_t{page} << 14) + (offset & 0x3FFFu);
    // One subtraction only: the phone mirrors its 4 MB flash at 0x400000, 0x800000 and 0xC00000, and
    // addresses above 0xFFFFFF are not folded any further.
    if (a >= 0xC00000)
        return a - 0xC00000;
    if (a >= 0x800000)
        return a - 0x800000;
    if (a >= 0x400000)
        return a - 0x400000;
    return a;
}

uint32_t SeekFlash(uint16_t page, uint16_t offset) {
    return FoldAddress(page, offset);
}

std::string FlashOffsetText(uint16_t page, uint16_t offset) {
    return hexText(FoldAddress(page, offset), 8);
}

namespace {

std::string cannotOpen(const std::string& path, const std::string& reason) {
    return "Cannot open full flash " + quoted(path) + ": " + reason;
}

std::string openReason(int err, FlashAccess access) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return "there is no such file."; // as the picture and skin files say it
    case EACCES:
    case EPERM:
    case EROFS:
        if (access == FlashAccess::ReadOnly)
            return "no permission to read it.";
        return "no permission to write to it (the file or its disk is read-only).";
    case EISDIR:
        return "it is not a regular file.";
    default:
        return errorText(err);
    }
}

// 0 when the disk's free space covers the holes of [offset, offset + count), ENOSPC when it does not;
// file systems that cannot tell where holes are are trusted, as fallocate's are.
int roomForHoles(int fd, uint64_t offset, uint64_t count) {
    const auto end = static_cast<int64_t>(offset + count);
    auto pos = static_cast<int64_t>(offset);
    uint64_t holes = 0;
    while (pos < end) {
        const int64_t data = fileCalls().lseek(fd, pos, Seek::Data);
        if (data < 0) {
            if (errno != ENXIO)
                return 0;
            holes += static_cast<uint64_t>(end - pos); // nothing but a hole up to the end of the file
            break;
        }
        holes += static_cast<uint64_t>(std::min(data, end) - pos);
        if (data >= end)
            break;
        const int64_t hole = fileCalls().lseek(fd, data, Seek::Hole);
        if (hole < 0)
            return 0;
        pos = hole;
    }
    if (holes == 0)
        return 0;
    const std::optional<uint64_t> free = freeSpaceOf(fd);
    if (!free)
        return 0;
    return *free >= holes ? 0 : ENOSPC;
}

} // namespace

FullFlash::FullFlash(const std::string& path, FlashAccess access) : m_path(path), m_access(access) {
    const std::optional<FileStatus> named = statusOf(path);
    if (!named)
        throw Error(cannotOpen(path, openReason(errno, access)));
    if (named->kind != FileKind::Regular)
        throw Error(cannotOpen(path, "it is not a regular file."));

    // Non-blocking keeps a FIFO swapped in after the check from hanging the open.
    const unsigned mode = access == FlashAccess::ReadOnly ? OpenRead : OpenReadWrite;
    m_fd = fileCalls().open(path.c_str(), mode | OpenNonBlocking);
    if (m_fd < 0)
        throw Error(cannotOpen(path, openReason(errno, access)));
    try {
        FileStatus st;
        if (fileCalls().fstat(m_fd, &st) != 0 || st.kind != FileKind::Regular)
            throw Error(cannotOpen(path, "it is not a regular file."));
        // The whole-file lock tells the file layer that the dump is open (no output replaces it); readers and
        // the writer share it, and the range locks (base/range_locks.h) say who may write and when.
        const auto locked = [&](bool taken) {
            if (taken)
                return;
            if (errno == EWOULDBLOCK || errno == EAGAIN)
                throw Error(
                    cannotOpen(path, "it is locked by another program (is it open in another x35skin?)."));
            throw Error(cannotOpen(path, errorText(errno)));
        };
        locked(fileCalls().lock(m_fd, Lock::Shared) == 0);
        if (access == FlashAccess::ReadWrite)
            locked(takeRangeLock(m_fd, RangeLock::Exclusive, kReservedLockByte, std::chrono::milliseconds(0)));
        locked(takeRangeLock(m_fd, RangeLock::Shared, kSharedLockByte, kLockWait));
        // A picture or an archive picked by mistake is named for what it is, before it is read as a dump.
        std::vector<uint8_t> head(kForeignFormatHeadSize);
        readInto(0, head);
        if (const auto format = foreignFormatOf(head, st.size))
            throw Error(path + " is " + *format + ", not a full flash");
        if (st.size < kMinimumFlashSize)
            throw Error(cannotOpen(path, "the file is too short (" + std::to_string(st.size) +
                                             " bytes) to hold the firmware version and model bytes at " +
                                             offsetText(kVersionOffset) + " and " + offsetText(kModelOffset) +
                                             "."));
        m_version = read(kVersionOffset, 1)[0];
        m_modelByte = read(kModelOffset, 1)[0];
    } catch (...) {
        fileCalls().close(m_fd);
        m_fd = -1;
        throw;
    }
}

FullFlash::ChangeMoment::ChangeMoment(FullFlash& flash) : m_flash(flash) {
    if (flash.readOnly() || flash.m_changing++ > 0)
        return;
    if (!takeRangeLock(flash.m_fd, RangeLock::Exclusive, kSharedLockByte, kLockWait)) {
        --flash.m_changing;
        throw Error("Refused to change " + quoted(flash.path()) +
                        ": another program is reading it and did not finish in time (is it open in another "
                        "x35skin?); nothing was written.",
                    ErrorKind::Failed);
    }
}

FullFlash::ChangeMoment::~ChangeMoment() {
    if (m_flash.readOnly() || --m_flash.m_changing > 0)
        return;
    // Back to shared: the writer keeps its right to write and reads on.
    fileCalls().lockRange(m_flash.m_fd, RangeLock::Shared, kSharedLockByte, 1);
}

namespace {

// What of out the copy holds from offset on, as readFileAt reads it from the file.
size_t copyInto(const std::vector<uint8_t>& copy, uint64_t offset, std::span<uint8_t> out) {
    if (offset >= copy.size())
        return 0;
    const size_t n = std::min(out.size(), static_cast<size_t>(copy.size() - offset));
    std::copy_n(copy.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return n;
}

// Lets the shared byte go however the read under it ends.
class SharedByteMoment {
public:
    explicit SharedByteMoment(int fd) : m_fd(fd) {}
    ~SharedByteMoment() { fileCalls().lockRange(m_fd, RangeLock::Unlock, kSharedLockByte, 1); }
    SharedByteMoment(const SharedByteMoment&) = delete;
    SharedByteMoment& operator=(const SharedByteMoment&) = delete;

private:
    int m_fd;
};

std::vector<uint8_t> readWholeFile(int fd, const std::string& path) {
    FileStatus st;
    if (fileCalls().fstat(fd, &st) != 0)
        throw Error("Cannot find the size of " + quoted(path) + ": " + errorText(errno), ErrorKind::Failed);
    std::vector<uint8_t> bytes(static_cast<size_t>(st.size));
    bytes.resize(readFileAt(fd, 0, bytes, quoted(path)));
    return bytes;
}

} // namespace

void FullFlash::keepCopy() {
    if (!readOnly())
        throw Error("A copy of " + quoted(m_path) + " is kept only where it is opened read-only.");
    const SharedByteMoment moment(m_fd);
    m_copy = readWholeFile(m_fd, m_path);
}

void FullFlash::readBeside(const std::function<void()>& read) const {
    // Without a copy the byte taken at the opening is still held (or this is the writer's own flash).
    if (!m_copy) {
        read();
        return;
    }
    if (!takeRangeLock(m_fd, RangeLock::Shared, kSharedLockByte, kLockWait))
        throw Error("Cannot read " + quoted(m_path) +
                        ": another program is changing it and did not finish in time (is it open in another "
                        "x35skin?).",
                    ErrorKind::Failed);
    const SharedByteMoment moment(m_fd);
    read();
}

bool FullFlash::holdsCopy() const {
    if (!m_copy)
        return true;
    bool holds = false;
    readBeside([&] { holds = readWholeFile(m_fd, m_path) == *m_copy; });
    return holds;
}

bool FullFlash::writerElsewhere() const {
    if (fileCalls().lockRange(m_fd, RangeLock::Shared, kReservedLockByte, 1) != 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EACCES;
    fileCalls().lockRange(m_fd, RangeLock::Unlock, kReservedLockByte, 1);
    return false;
}

FullFlash::~FullFlash() {
    if (m_fd >= 0)
        fileCalls().close(m_fd);
}

FullFlash::FullFlash(FullFlash&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_version(other.m_version),
      m_modelByte(other.m_modelByte), m_dirty(other.m_dirty), m_access(other.m_access),
      m_laid(std::move(other.m_laid)), m_changing(std::exchange(other.m_changing, 0)),
      m_copy(std::move(other.m_copy)) {}

FullFlash& FullFlash::operator=(FullFlash&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            fileCalls().close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_version = other.m_version;
        m_modelByte = other.m_modelByte;
        m_dirty = other.m_dirty;
        m_access = other.m_access;
        m_laid = std::move(other.m_laid);
        m_changing = std::exchange(other.m_changing, 0);
        m_copy = std::move(other.m_copy);
    }
    return *this;
}

void FullFlash::fail(const std::string& what, int err) const {
    throw Error(what + " " + quoted(m_path) + ": " + errorText(err));
}

uint64_t FullFlash::size() const {
    if (m_copy)
        return m_copy->size();
    FileStatus st;
    if (fileCalls().fstat(m_fd, &st) != 0)
        fail("Cannot find the size of", errno);
    return st.size;
}

FileStatus FullFlash::status() const {
    FileStatus st;
    if (fileCalls().fstat(m_fd, &st) != 0)
        fail("Cannot find the status of", errno);
    return st;
}

uint64_t FullFlash::linkCount() const {
    // Asked of the system past any double a test installed: how many names a file has is no call of the
    // disk's that a test fails.
    FileStatus st;
    if (FileCalls().fstat(m_fd, &st) != 0)
        fail("Cannot find the names of", errno);
    return st.links;
}

std::vector<uint8_t> FullFlash::read(uint64_t offset, size_t count) const {
    // A whole dump's copy is backed by large pages where the system has them: a few page faults, not one
    // per 4 KiB, when it is filled.
    std::vector<uint8_t> bytes;
    bytes.reserve(count);
    preferLargePages(bytes.data(), count);
    bytes.resize(count);
    readInto(offset, bytes);
    return bytes;
}

void FullFlash::readInto(uint64_t offset, std::span<uint8_t> out) const {
    const size_t inFile =
        m_copy ? copyInto(*m_copy, offset, out) : readFileAt(m_fd, offset, out, quoted(m_path));
    // Past the end the format reads zero bytes: CRC pages and picture entries may reach beyond a short
    // dump. An empty span may have no storage at all, and memset must not be handed a null pointer.
    if (inFile < out.size())
        std::memset(out.data() + inFile, 0, out.size() - inFile);
    for (const LaidBytes& laid : m_laid)
        layBytes(out, offset, laid.offset, laid.bytes);
}

void FullFlash::layOver(uint64_t offset, std::vector<uint8_t> bytes) {
    if (!readOnly())
        throw Error("Bytes are laid over " + quoted(m_path) + " only where it is opened read-only.");
    if (offset > size() || bytes.size() > size() - offset)
        throw Error("Refused to lay " + std::to_string(bytes.size()) + " bytes at " + offsetText(offset) +
                        " over " + quoted(m_path) + ": that reaches past the end of the file.",
                    ErrorKind::Unusable);
    m_laid.push_back({offset, std::move(bytes)});
}

void FullFlash::checkWritable(uint64_t offset, size_t count) const {
    if (count == 0)
        return;
    const uint64_t length = size();
    if (offset > length || count > length - offset)
        throw Error("Refused to write " + std::to_string(count) + " bytes at " + offsetText(offset) +
                        " into " + quoted(m_path) + ": that reaches past the end of the file (" +
                        std::to_string(length) + " bytes), and a full flash is never made longer.",
                    ErrorKind::Unusable);
    // The file-size limit (ulimit -f) stops even an in-place write at the limit and cuts one that crosses
    // it short, which would leave a picture or a checksum half old and half new: refuse it whole instead.
    if (const std::optional<uint64_t> limit = fileSizeLimit(); limit && offset + count > *limit)
        throw Error("Refused to write " + std::to_string(count) + " bytes at " + offsetText(offset) +
                        " into " + quoted(m_path) + ": that reaches past this process's file size limit (" +
                        std::to_string(*limit) + " bytes), so only part of it could be written.",
                    ErrorKind::Failed);
}

void FullFlash::write(uint64_t offset, std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return;
    // A dry run checks its plan on a dump opened for reading; only the write itself is refused.
    if (m_access == FlashAccess::ReadOnly)
        throw Error("Refused to write " + std::to_string(bytes.size()) + " bytes at " + offsetText(offset) +
                    " into " + quoted(m_path) + ": it was opened for reading only.");
    checkWritable(offset, bytes.size());
    size_t done = 0;
    m_dirty = true;
    while (done < bytes.size()) {
        const int64_t n = fileCalls().pwrite(m_fd, bytes.data() + done, bytes.size() - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            throw Error("Cannot write " + std::to_string(bytes.size()) + " bytes at " + offsetText(offset) +
                            " into " + quoted(m_path) + " (" + std::to_string(done) +
                            " were written): " + systemReason(err),
                        ErrorKind::Failed);
        }
        done += static_cast<size_t>(n);
    }
}

void FullFlash::reserve(uint64_t offset, uint64_t count) const {
    if (count == 0)
        return;
    // Blocks a dump already has cost nothing; only holes (a sparse copy) need new ones.
    int err = 0;
    if (m_access == FlashAccess::ReadOnly) {
        // A dump open for reading (a dry run) cannot reserve: it asks whether the free space covers the
        // holes the range crosses, which is what the reservation would find out.
        err = roomForHoles(m_fd, offset, count);
        if (err == 0)
            return;
    } else if (fileCalls().reserve(m_fd, offset, count) == 0) {
        return;
    } else {
        err = errno;
    }
    if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL)
        return;
    // Only a full disk or quota is the disk's room; a read-only or immutable file is said as itself.
    const bool room = meansNoRoom(err);
    throw Error("Cannot write " + std::to_string(count) + " bytes at " + offsetText(offset) + " into " +
                    quoted(m_path) + ": " +
                    (room ? "the disk cannot take them (" + systemReason(err) + ")" : systemReason(err)),
                ErrorKind::Failed);
}

void FullFlash::sync() {
    if (!m_dirty)
        return;
    if (fileCalls().fdatasync(m_fd) != 0)
        throw Error("Cannot flush the changes to the disk for " + quoted(m_path) + ": " + systemReason(errno),
                    ErrorKind::Failed);
    m_dirty = false;
}

OutputOptions FullFlash::outputOptions() const {
    OutputOptions options;
    options.protectedFiles.push_back(ProtectedFile{identity(), m_path, "the flash being worked on"});
    return options;
}

uint8_t FullFlash::ReadFlashByte(uint16_t page, uint16_t offset) const {
    uint8_t byte = 0;
    readInto(SeekFlash(page, offset), std::span<uint8_t>(&byte, 1));
    return byte;
}

uint16_t FullFlash::ReadFlashWord(uint16_t page, uint16_t offset) const {
    uint8_t bytes[2] = {};
    readInto(SeekFlash(page, offset), bytes);
    return le16(bytes);
}


} // namespace x35
