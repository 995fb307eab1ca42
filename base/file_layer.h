#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace x35 {

// Every journal of x35skin has a name that ends so and a file that begins so (change/journal_format.h):
// no output takes either, whatever dump the journal belongs to, since it holds the way back of its
// dump's changes.
inline constexpr std::string_view kJournalNameSuffix = ".x35journal";
inline constexpr std::string_view kJournalFileMagic = "X35SKINJ";

// An open file descriptor that closes itself.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and says how it went: 0, or the errno of a close that failed (a late write error).
    int close();

private:
    int m_fd = -1;
};

// Where a file's bytes live: the same device and inode is the same file, whatever name (symbolic link,
// hard link, relative path) leads to it.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identityOfPath(const std::string& path); // links followed; none when missing
FileIdentity identityOfDescriptor(int fd);
// A name that leads to the file fd is open on now, wherever it was moved since it was opened; none when
// the file has no name left or none can be found.
std::optional<std::string> currentNameOf(int fd);
// "803-1a2b3": the identity as a file name, the same for every name of the file and for no other file.
std::string identityName(const FileIdentity& identity);

// Writes all size bytes to fd at its position, blocking: interruptions and partial writes go on, and a
// descriptor left non-blocking by someone else waits until the reader drains it. Returns 0 or the errno.
int writeAll(int fd, const void* data, size_t size);

// What a failure says about the system's reason, in the user's words where the usual words mislead.
std::string systemReason(int err);

// Receives the bytes of one output; every write is checked, a failure throws Error naming the file.
class OutputStream {
public:
    OutputStream(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
    void write(std::span<const uint8_t> bytes);
    void write(std::string_view text);
    uint64_t written() const { return m_written; }

private:
    int m_fd;
    std::string m_name;
    uint64_t m_written = 0;
};
using OutputWriter = std::function<void(OutputStream&)>;

// A file a command reads (the open dump, a skin it draws or checks, the two sides it compares): never
// an output, under any name. Its name is the one the user gave it; the role says what it is in the
// refusal ("NAME is ROLE; choose another file").
struct ProtectedFile {
    FileIdentity identity;
    std::string name;
    std::string role;
};

// A name no output may take, whether or not a file is there yet (a journal the next change will make).
struct ProtectedName {
    std::string name;
    std::string role;
};

struct OutputOptions {
    std::vector<ProtectedFile> protectedFiles;
    std::vector<ProtectedName> protectedNames;
    // Adds the file at path, when there is one, to the protected files.
    void protect(const std::string& path, std::string role);
    // Refuses an output that leads where path leads, as a protected file is refused: the names are
    // compared with links at them followed and their folders resolved, when the output is written.
    void protectName(const std::string& path, std::string role);
    // false: a target that exists is refused (a demo flash without --force), atomically.
    bool replaceExisting = true;
    // "-" is standard output.
    bool dashIsStdout = false;
    // The journal's own rewrite (change/journal_file.h), the one writer a journal's place is open to.
    bool journalRewrite = false;
    // How a failure begins; the file's name and the reason follow. Skins keep the text their format has
    // always had.
    std::string failurePrefix = "Cannot write ";
};

// The one way this tool writes an output file. A regular target (or a name not yet taken) gets a fresh
// temporary file beside it that is written, checked, flushed and renamed over it, and the folder is
// flushed after the rename; any failure removes the temporary file and leaves an older file as it was.
// A character device or a FIFO is written into directly, with blocking writes; a folder or a block
// device is refused, and so are a protected file or name and a file that another program holds open as
// its flash (ErrorKind::Usage). A symbolic link's target is replaced, never the link. Throws Error naming
// the file and the reason.
void writeOutputFile(const std::string& path, const OutputWriter& writer, const OutputOptions& options = {});
void replaceFile(const std::string& path, std::span<const uint8_t> bytes, const OutputOptions& options = {});
void replaceFile(const std::string& path, std::string_view bytes, const OutputOptions& options = {});

// Hears, before the first byte, of every output written into directly because it is a character device,
// a FIFO or a socket, in one line ("writing into \"x\" (a FIFO), not a file: ..."): such an output keeps
// nothing as a file does, and the user should know. The command line says it on standard error (as a
// notice, which -q silences); where none is installed nothing is told. Installed for as long as the scope
// lives; scopes nest, and the notice must outlive its scope.
using DirectOutputNotice = std::function<void(const std::string& line)>;
class ScopedDirectOutputNotice {
public:
    explicit ScopedDirectOutputNotice(const DirectOutputNotice& notice);
    ~ScopedDirectOutputNotice();
    ScopedDirectOutputNotice(const ScopedDirectOutputNotice&) = delete;
    ScopedDirectOutputNotice& operator=(const ScopedDirectOutputNotice&) = delete;

private:
    const DirectOutputNotice* m_previous;
};

// The one rule of every output (checkNotProtected), with what it compares against resolved once: the
// protected names' places and the real path of each folder an output goes into, so that checking the
// hundreds of names of one output costs a look at each name, not a resolution of every path per name.
// It holds options by reference: they outlive it.
class OutputRule {
public:
    explicit OutputRule(const OutputOptions& options);
    ~OutputRule();
    OutputRule(const OutputRule&) = delete;
    OutputRule& operator=(const OutputRule&) = delete;
    // Throws Error(Usage) naming the rule and the file, as checkNotProtected does.
    void check(const std::string& path);

    struct Looked;
    // The same check, giving what it found of the name for the writing that follows.
    Looked look(const std::string& path);

private:
    std::string placeIn(const std::string& folder, const std::string& name, bool exists,
                        const std::string& path);

    const OutputOptions& m_options;
    std::vector<std::string> m_protectedPlaces; // where each protected name leads
    std::map<std::string, std::optional<std::string>> m_realFolders;
};

// Several output files that appear together or not at all (the pages of a sheet, a folder of pictures).
// Each is checked by the one rule and written and checked under a temporary name beside its target as it
// is added; commit() then flushes them all in one wait for the disk (FileCalls::syncFileSystem, once per
// folder), renames them all into place, flushes each folder once, and looks once per folder for temporary
// files that killed saves left. Until commit() every older file
// stays as it was: a failure of an add, or a batch dropped without commit, removes every temporary file.
// A rename that fails during commit puts back the older files already replaced (from links kept of them
// until the end), so that no mixed set is left. A target that is no regular file (a device, a FIFO,
// standard output) is written into directly when it is added, as writeOutputFile does.
class OutputBatch {
public:
    explicit OutputBatch(OutputOptions options);
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // The rule's check of a name, for a command that checks all its names before it writes the first.
    void check(const std::string& path);
    void add(const std::string& path, const OutputWriter& writer);
    void add(const std::string& path, std::span<const uint8_t> bytes);
    // Throws Error naming the file whose rename or folder flush failed.
    void commit();

private:
    struct Staged {
        std::string path;   // as the user named it
        std::string target; // where the new file goes: links followed
        std::string temp;   // the new file, written; flushed by commit()
        bool replaces = false;
    };
    void discard();

    OutputOptions m_options;
    std::unique_ptr<OutputRule> m_rule; // over m_options
    std::vector<Staged> m_staged;
};

// Flushes the folder that holds path, so that a name just made or renamed in it survives a power loss.
// File systems that cannot flush a folder are trusted; any other failure throws Error like the writes do.
void syncFolderOf(const std::string& path, const OutputOptions& options = {});

// The one rule of every output, the checks writeOutputFile makes first: never a protected file or name,
// never a journal (by its name or by its first bytes, whatever dump it belongs to), never a flash open
// in another program. For a front end that asks before it works, and for a command of several outputs
// that checks them all before it writes the first. Throws Error(Usage) naming the rule and the file.
void checkNotProtected(const std::string& path, const OutputOptions& options);
// The same check for a file this process already holds open: standard output or standard error that a
// shell pointed at a file (`>> dump.bin`), which no name of ours leads to.
void checkDescriptorNotProtected(int fd, const OutputOptions& options);
// A FIFO with no program reading it blocks its writer until one comes: a front end that must not block
// (the window, on its one thread) refuses it first, with Error(Refused): "No program reads \"fifo.bmp\"
// ...". Any other path, and a FIFO with a reader, passes.
void refuseFifoWithoutReader(const std::string& path);
// The protected file that path (after links) is, or none.
const ProtectedFile* protectedFileAt(const std::string& path, const OutputOptions& options);
// An existing file that is not a regular one (a device, a FIFO, a folder): what it is decides how it is
// written, or refused, whatever its name says.
bool isOtherThanRegularFile(const std::string& path);

// Whether path leads to a folder.
bool isFolder(const std::string& path);
// Makes folder and each missing folder above it, as mkdir -p does: 0, or the errno of the first that could
// not be made (ENOTDIR where a file of the name is in the way).
int makeFolders(const std::string& folder, uint32_t permissions = 0777);

// Reads out.size() bytes of fd from offset and gives how many lay before the end of the file; the caller
// decides what the rest means. A regular file gives fewer bytes than asked only at its end, so a read that
// fails (any errno but EINTR) or stops short while the bytes asked lie inside the file, as long as the
// file is at that moment, throws Error(Failed): "Cannot read NAME at 0xA0000: Input/output error".
size_t readFileAt(int fd, uint64_t offset, std::span<uint8_t> out, const std::string& name);

struct InputOptions {
    uint64_t maxSize = UINT64_MAX; // refused before anything is read
    bool dashIsStdin = false;      // "-" is standard input
    bool missingIsEmpty = false;   // a missing file reads as no bytes (the profile API's way)
    // How a refusal begins; the reason follows ("Cannot read the skin \"a.skn\": ").
    std::string failurePrefix = "Cannot read ";
    // The reason given for a file above maxSize.
    std::string tooLargeReason = "the file is too large.";
};
// Reads a whole regular file (or standard input) into memory. Anything else (a folder, a device, a
// FIFO) is refused, as is a file above the limit, so a mistyped name never blocks or fills memory.
std::string readInputFile(const std::string& path, const InputOptions& options = {});

// The first bytes of a regular file, at most count, for a look at what the file is before it is opened as
// what it is: none when nothing can be opened under the name or it is no regular file (a FIFO would block
// the look until a writer came). A read that fails throws Error(Failed) as readFileAt does.
std::optional<std::string> readFileHead(const std::string& path, size_t count);

} // namespace x35
