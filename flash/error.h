#pragma once

#include <stdexcept>
#include <string>

namespace x35 {

// The one error type of the core. Its message is ready to be shown to the user as it stands:
// it says what failed, where (file, offset, section, key, picture) and why.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace x35
