#pragma once

#include <string>
#include <string_view>

namespace x35 {

// Text that came from a file (a journal's command and picture names, a skin's sections, a folder's file
// names), made safe to print on one line of a terminal: valid UTF-8 stays as it is; every C0 control byte,
// DEL, and each byte of a sequence that is not valid UTF-8 becomes \xNN (upper-case hex). A backslash stays
// itself, so escaping text that was escaped already changes nothing.
std::string escapedText(std::string_view text);

} // namespace x35
