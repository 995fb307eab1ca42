#pragma once

// The calls into the operating system that only look: what a name leads to, real paths, folders, the
// state folder, the terminal, local time, and how a process starts up. They change nothing a power loss
// could undo, so they stay out of the seam's doubles; a failure of theirs is told like a missing file.
// One file per system implements them (platform_posix.cpp, platform_win.cpp); paths are UTF-8 on both.

#include "base/io_seam.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace x35 {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// What a name leads to, links followed; none when nothing is there or it cannot be looked at.
std::optional<FileStatus> statusOf(const std::string& path);
// The same for the name itself: a symbolic link is told as one.
std::optional<FileStatus> linkStatusOf(const std::string& path);
// The absolute name with every link followed and "." and ".." gone; none when the file is missing.
std::optional<std::string> realPathOf(const std::string& path);
// What realPathOf gives for the entry name (no link, no "." or "..") of the folder whose real path is
// realFolder, without resolving the folder again, for one that exists: POSIX's real path follows links
// only, so it is the two joined; Windows' also holds the stored case of each name, which is asked for.
std::string realPathInFolder(const std::string& realFolder, const std::string& name);
// What a symbolic link holds; none when path is no link (Windows: never one).
std::optional<std::string> linkTargetOf(const std::string& path);
// Whether this process may write into the file, or make files in the folder.
bool mayWrite(const std::string& path);
bool mayMakeFilesIn(const std::string& folder);
// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder);
// The name an open file has now, which the system follows through renames; none where it cannot tell.
std::optional<std::string> nameOfOpenFile(int fd);
// Whether a name stands for a descriptor this process already holds (/dev/stdout, /proc/self/fd/1).
bool namesOwnDescriptor(const std::string& path);

// The folder of a path and its last component, split at the last separator: '/' everywhere, and '\' too
// on Windows, where both separate and may be mixed in one path. "a" is in ".", "/a" in "/", "C:\a" in
// "C:\" and "\\?\C:\a" in "\\?\C:\".
std::string folderOf(const std::string& path);
std::string baseNameOf(const std::string& path);
// A path that does not depend on the current folder ("/a"; "C:\a", "\\server\share\a", "\\?\C:\a").
bool isAbsolutePath(const std::string& path);
// name in folder, joined with the separator the folder's own text uses.
std::string joinPath(const std::string& folder, const std::string& name);

// Where this program keeps what belongs to the user and not to a file: $XDG_STATE_HOME/x35skin, else
// ~/.local/state/x35skin; on Windows %LOCALAPPDATA%\x35skin.
std::string stateFolder();

// What an errno says, in the words of the C library of Linux on every system, so that a message reads
// the same wherever the program runs.
std::string errorText(int err);
// Whether err says there was no room for the bytes: a full disk, a used-up quota, the file-size limit.
bool meansNoRoom(int err);

bool isTerminal(int fd);
// t in the local time zone; false when it cannot be told.
bool localTimeOf(int64_t t, std::tm& local);

// The bytes the disk holding fd can still give this user; none when it cannot tell.
std::optional<uint64_t> freeSpaceOf(int fd);
// The largest file this process may write (ulimit -f); none when there is no limit.
std::optional<uint64_t> fileSizeLimit();
// Asks the system to back the memory of a large buffer, not yet touched, with large pages where it can:
// filling a whole dump's copy then costs a few page faults instead of one per 4 KiB. Nothing where it
// cannot.
void preferLargePages(void* data, size_t size);
// Waits until a descriptor left non-blocking by someone else can take bytes again.
void waitUntilWritable(int fd);
// Takes O_NONBLOCK off a descriptor opened with it only so that a FIFO could not hang the opening.
void makeBlocking(int fd);

// A file-size limit (ulimit -f) kills a process that writes past it unless SIGXFSZ is ignored; then the
// write fails with EFBIG and becomes an error like any other. Both programs call this first.
void ignoreFileSizeSignal();
// The command line's standard streams made fit for its bytes before the first is written: a descriptor
// the shell closed is taken by a read-only null device (else the next file opened would be it); on
// Windows the streams are binary and the console shows UTF-8.
void prepareStandardStreams();

} // namespace x35
