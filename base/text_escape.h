#pragma once

#include <string>
#include <string_view>

namespace x35 {

// Text that came from a file (a journal's command and picture names, a skin's sections, a folder's file
// names), made safe to print on one line of a terminal: valid UTF-8 stays as it is; every C0 control byte,
// DEL, each byte of a sequence that is not valid UTF-8, and each byte of a character that steers the
// terminal in its UTF-8 form (a C1 control such as U+009B, a bidirectional override such as U+202E)
// becomes \xNN (upper-case hex). A backslash stays itself, so escaping text that was escaped already
// changes nothing.
std::string escapedText(std::string_view text);

} // namespace x35
