#pragma once

#include <stdexcept>
#include <string>

namespace x35 {

// How a command ended when it did not do its work. One place per front end turns a kind into an exit
// code or a message, so nobody has to read an error's text to know what happened.
enum class ErrorKind {
    Refused,  // the input does not fit: a size, a hard ID, a picture that is not there
    Unusable, // a file cannot be used: missing, locked, damaged, not a dump
    Failed,   // the system failed an operation: a write, a sync, memory
    Usage,    // the request makes no sense as given: an output that is the dump itself
};

// The one error type of the tool. Its message is ready to be shown to the user as it stands:
// it says what failed, where (file, offset, section, key, picture) and why.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, ErrorKind kind = ErrorKind::Unusable)
        : std::runtime_error(message), m_kind(kind) {}
    explicit Error(const char* message, ErrorKind kind = ErrorKind::Unusable)
        : std::runtime_error(message), m_kind(kind) {}
    ErrorKind kind() const { return m_kind; }

private:
    ErrorKind m_kind;
};

} // namespace x35
