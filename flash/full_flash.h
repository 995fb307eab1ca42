#pragma once

#include "base/file_layer.h"
#include "base/io_seam.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace x35 {

enum class PhoneModel { C3I, S35 };

// Fixed places in every full-flash file.
inline constexpr uint64_t kVersionOffset = 0x7FF50;
inline constexpr uint64_t kModelOffset = 0x7FF70;
// A file must hold at least the version and the model byte to be opened at all.
inline constexpr uint64_t kMinimumFlashSize = kModelOffset + 1;
// Versions from here on are ones whose pictures the tool knows how to find.
inline constexpr uint8_t kFirstSupportedVersion = 0x16;

// The model tag of a model byte: 0x43 ('C') is a C35i, anything else an S35.
PhoneModel phoneModelOf(uint8_t modelByte);
std::string hardIdOf(PhoneModel model); // "C3I" or "S35"
bool isSupportedVersion(uint8_t firmwareVersion);

// Phone address of a paged address (16 KB pages; only the low 14 bits of the offset count), folded
// onto a file offset by taking off at most one of 0xC00000, 0x800000 or 0x400000.
uint32_t FoldAddress(uint16_t page, uint16_t offset);
// Accesses are positional, so "seeking" is just working out where a paged access lands.
uint32_t SeekFlash(uint16_t page, uint16_t offset);
// FoldAddress as exactly eight upper-case hexadecimal digits.
std::string FlashOffsetText(uint16_t page, uint16_t offset);


// How a dump is opened: a command that only reads takes the file read-only, so that it works on a
// write-protected copy, beside other readers and beside the one writer.
enum class FlashAccess { ReadWrite, ReadOnly };

class FlashPen;

// One open full-flash dump. The file is opened for reading and writing with the right to write, which no
// second x35skin gets at the same time (or, with FlashAccess::ReadOnly, read-only, and then every write is
// refused); readers read beside the writer (base/range_locks.h). Every write goes to the file at once;
// nothing is
// cached. Reads past the end of the file (its length at the read) yield 0 for each missing byte, as the
// format expects; a read that fails or stops short inside the file throws Error(Failed) naming the file,
// the offset and the reason, never zeros. Writes never extend the file.
class FullFlash {
public:
    // Throws Error naming the file and the reason when it cannot be used.
    explicit FullFlash(const std::string& path, FlashAccess access = FlashAccess::ReadWrite);
    ~FullFlash();
    FullFlash(FullFlash&& other) noexcept;
    FullFlash& operator=(FullFlash&& other) noexcept;
    FullFlash(const FullFlash&) = delete;
    FullFlash& operator=(const FullFlash&) = delete;

    const std::string& path() const { return m_path; }
    bool readOnly() const { return m_access == FlashAccess::ReadOnly; }
    // The file's length now: another program may have shortened it since it was opened.
    uint64_t size() const;

    uint8_t FirmwareVersion() const { return m_version; }
    uint8_t modelByte() const { return m_modelByte; }
    PhoneModel model() const { return phoneModelOf(m_modelByte); }
    std::string HardId() const { return hardIdOf(model()); }

    // count bytes from offset; bytes past the end of the file are 0. Throws Error(Failed) when bytes
    // inside the file cannot be read.
    std::vector<uint8_t> read(uint64_t offset, size_t count) const;
    // Same into a caller's buffer, for the hot loops.
    void readInto(uint64_t offset, std::span<uint8_t> out) const;
    // Throws the Error that write() would refuse count bytes at offset with, writing nothing: a command
    // that writes several ranges checks them all before the first, so that it writes all or none.
    void checkWritable(uint64_t offset, size_t count) const;
    // Makes the disk hold room for count bytes at offset without changing a byte or the file's length, so
    // that a sparse dump on a full disk refuses before its first write. File systems that cannot reserve
    // are trusted. Throws Error(Failed) when the disk is full.
    void reserve(uint64_t offset, uint64_t count) const;
    // Which file this is, whatever name leads to it: outputs must never be this file.
    FileIdentity identity() const { return identityOfDescriptor(m_fd); }
    // What an output must keep clear of: this file, named as the user named it (its journal's names are
    // added by outputsClearOf, change/journal_place.h).
    OutputOptions outputOptions() const;
    // How many names the file has now (hard links).
    uint64_t linkCount() const;
    // The open file's status now (its size, times, device and inode), through the I/O seam.
    FileStatus status() const;
    // A name that leads to this file now, wherever another program moved it; none when it has none.
    std::optional<std::string> currentName() const { return currentNameOf(m_fd); }

    // For a reader that holds the dump open for long (a window beside the writer): the whole file copied
    // now, while the shared byte taken at the opening keeps a change out, and that byte let go, so that the
    // writer's changes never wait for this reader. Every read and size() from here on are the copy's.
    // Only a flash opened read-only keeps a copy (else Error).
    void keepCopy();
    // Whether the file still holds the copy's bytes, read whole under the shared byte for a moment, which
    // waits for a change in progress as the opening does. Throws Error(Failed) when the wait runs out.
    bool holdsCopy() const;
    // Runs read (of the dump's journal, say) while the shared byte keeps a change out, for a flash that keeps
    // a copy: it waits for a change in progress as the opening does, and throws Error(Failed) when the wait
    // runs out. Any other flash holds the byte already, and read runs at once.
    void readBeside(const std::function<void()>& read) const;
    // Whether another open holds the right to write (the reserved byte). Asked by a window refused that
    // right, to look instead; the probe holds the byte shared for a moment, in which a writer's opening is
    // refused as it was a moment before.
    bool writerElsewhere() const;

    uint8_t ReadFlashByte(uint16_t page, uint16_t offset) const;
    uint16_t ReadFlashWord(uint16_t page, uint16_t offset) const;

    // The moment of a change, from the reads it checks the dump with to its proof: readers beside the writer
    // wait for it to end, and it waits for the readers in progress (base/range_locks.h). Nested moments are
    // one. Throws Error(Failed), writing nothing, when readers hold the dump past the wait.
    class ChangeMoment {
    public:
        explicit ChangeMoment(FullFlash& flash);
        ~ChangeMoment();
        ChangeMoment(const ChangeMoment&) = delete;
        ChangeMoment& operator=(const ChangeMoment&) = delete;

    private:
        FullFlash& m_flash;
    };

private:
    // The dump is written only through the change room's pen (change/flash_pen.h), which only the change
    // room includes: code above it cannot write to a dump, by the types.
    friend class FlashPen;

    // Writes all bytes at offset or throws Error; a write that would reach past the end of the file is
    // refused before anything is written.
    void write(uint64_t offset, std::span<const uint8_t> bytes);
    // Hands what was written to the disk; a command calls it before it reports success.
    void sync();
    // For a dry run, which counts against the dump as the opening for writing will leave it: every read
    // from here on sees bytes laid over the file at offset (later ones over earlier ones), while the file
    // is never written. Only a flash opened read-only takes them (else Error), and only inside the file.
    void layOver(uint64_t offset, std::vector<uint8_t> bytes);

    struct LaidBytes {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };

    [[noreturn]] void fail(const std::string& what, int err) const;

    std::string m_path;
    int m_fd = -1;
    uint8_t m_version = 0;
    uint8_t m_modelByte = 0;
    bool m_dirty = false;
    FlashAccess m_access = FlashAccess::ReadWrite;
    std::vector<LaidBytes> m_laid;
    int m_changing = 0;
    std::optional<std::vector<uint8_t>> m_copy; // keepCopy()'s
};

} // namespace x35
