#include "change/journal_file.h"

#include "base/file_layer.h"
#include "base/io_seam.h"
#include "base/error.h"
#include "base/hex_text.h"
#include "base/le.h"
#include "base/platform.h"

#include <cerrno>
#include <cstring>

namespace x35 {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw Error(what + " " + quoted(path) + ": " + systemReason(err));
}

// The journal writes at a place of its own choosing; the file layer's writeAll goes on from there.
int writeAllAt(int fd, std::span<const uint8_t> bytes, uint64_t at) {
    if (fileCalls().lseek(fd, static_cast<int64_t>(at), Seek::Set) < 0)
        return errno;
    return writeAll(fd, bytes.data(), bytes.size());
}

} // namespace

std::optional<ParsedJournal> readJournal(const std::string& path, uint64_t dumpSize,
                                         RecordBytes recordBytes) {
    const FileDescriptor fd(fileCalls().open(path.c_str(), OpenRead | OpenNonBlocking));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("Cannot read the journal", path, errno);
    }
    FileStatus st;
    if (fileCalls().fstat(fd.get(), &st) != 0)
        fail("Cannot read the journal", path, errno);
    if (st.kind != FileKind::Regular)
        throw Error("Cannot read the journal " + quoted(path) + ": it is not a regular file.");
    if (st.size > kJournalMaxFileSize) {
        ParsedJournal tooLong;
        tooLong.status = ParsedJournal::Status::Damaged;
        tooLong.problem = "is " + std::to_string(st.size) +
                          " bytes long, more than any journal x35skin writes (" +
                          std::to_string(kJournalMaxFileSize >> 20) + " MiB), so it was not read";
        return tooLong;
    }
    // A record cut short by a crash lies at the end of the file, where the parser finds it; bytes inside
    // the file that do not come back are the disk's failure, not a damaged journal.
    const std::string name = "the journal " + quoted(path);
    const auto read = [&](uint64_t at, std::span<uint8_t> out) {
        return readFileAt(fd.get(), at, out, name);
    };
    return parseJournal(read, st.size, dumpSize, recordBytes);
}

bool readJournalFurther(const std::string& path, const std::function<bool(const JournalReader&)>& use) {
    const FileDescriptor fd(fileCalls().open(path.c_str(), OpenRead | OpenNonBlocking));
    if (!fd.valid())
        fail("Cannot read the journal", path, errno);
    const std::string name = "the journal " + quoted(path);
    return use([&](uint64_t at, std::span<uint8_t> out) { return readFileAt(fd.get(), at, out, name); });
}

void replaceJournalFile(const std::string& path, std::span<const uint8_t> bytes) {
    replaceJournalFile(path, [&](OutputStream& out) { out.write(bytes); });
}

void replaceJournalFile(const std::string& path, const OutputWriter& writer) {
    // The file layer's order is the one the journal needs: the new journal's bytes are on the disk before
    // its name replaces the old one, and the folder is synced before the caller writes a byte of the dump.
    OutputOptions options;
    options.failurePrefix = "Cannot write the journal ";
    options.journalRewrite = true;
    writeOutputFile(path, writer, options);
}

void appendToJournal(const std::string& path, uint64_t at, std::span<const uint8_t> bytes,
                     std::optional<StartMove> start) {
    FileDescriptor fd(fileCalls().open(path.c_str(), OpenWrite));
    if (!fd.valid())
        fail("Cannot write the journal", path, errno);
    const auto writeStart = [&](uint64_t first) {
        uint8_t le[8];
        putLe64(le, first);
        return writeAllAt(fd.get(), le, kJournalStartOffset);
    };
    int err = fileCalls().ftruncate(fd.get(), at) == 0 ? 0 : errno;
    if (err == 0)
        err = writeAllAt(fd.get(), bytes, at);
    // The oldest records dropped in the same sync: whichever of the two writes a power loss keeps, the
    // journal reads as one with the old start or the new, with the new record whole, torn or not there.
    // Only records whose bytes the original already holds are dropped so, and nothing has been written
    // into the dump yet.
    if (err == 0 && start)
        err = writeStart(start->to);
    // fdatasync carries the new length too, which is all the metadata a read of the record needs.
    if (err == 0 && fileCalls().fdatasync(fd.get()) != 0)
        err = errno;
    if (err != 0) {
        // A change refused keeps the history it found.
        if (fileCalls().ftruncate(fd.get(), at) == 0 && (!start || writeStart(start->from) == 0))
            fileCalls().fdatasync(fd.get());
        fail("Cannot write the journal", path, err);
    }
    if (const int closeErr = fd.close())
        fail("Cannot write the journal", path, closeErr);
}

namespace {

// A few bytes rewritten in place, all within one sector, so a crash leaves them old or new.
void rewriteInPlace(const std::string& path, uint64_t at, std::span<const uint8_t> bytes) {
    FileDescriptor fd(fileCalls().open(path.c_str(), OpenWrite));
    if (!fd.valid())
        fail("Cannot write the journal", path, errno);
    int err = writeAllAt(fd.get(), bytes, at);
    if (err == 0 && fileCalls().fdatasync(fd.get()) != 0)
        err = errno;
    if (err == 0)
        err = fd.close();
    if (err != 0)
        fail("Cannot write the journal", path, err);
}

} // namespace

void writeRecordState(const std::string& path, uint64_t recordOffset, RecordState state) {
    const uint8_t byte = static_cast<uint8_t>(state);
    rewriteInPlace(path, recordOffset + kRecordStateOffset, {&byte, 1});
}

std::string setJournalAside(const std::string& path, const std::string& suffix) {
    std::string target = path + suffix;
    for (int n = 2; linkStatusOf(target); ++n)
        target = path + suffix + "-" + std::to_string(n);
    if (fileCalls().rename(path.c_str(), target.c_str()) != 0)
        fail("Cannot set aside the journal", path, errno);
    OutputOptions options;
    options.failurePrefix = "Cannot set aside the journal ";
    syncFolderOf(target, options);
    return target;
}

} // namespace x35
