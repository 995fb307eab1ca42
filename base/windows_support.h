#pragma once

// What the Windows side's two files share: names between UTF-8 and UTF-16, and Windows' errors as the
// POSIX errno values the seam promises. Kept out of the base layer's room: nothing above it sees Windows.

#include <windows.h>

#include <string>

namespace x35::windows {

// The UTF-16 name CreateFileW and the rest take. "\\?\" names take only backslashes, so slashes become
// backslashes in them; a name too long for the old limit of 260 characters gets the prefix.
std::wstring widePath(const char* path);
std::string narrow(const wchar_t* text, size_t length);
std::string narrow(const std::wstring& text);
// A name the system gives back, without the "\\?\" it adds when the name is short enough without it.
std::string shownPath(const std::wstring& path);

int errnoOf(DWORD error);
// Sets errno for GetLastError() (or error) and returns -1.
int failed();
int failed(DWORD error);

} // namespace x35::windows
