#include "change/outcome.h"

namespace x35 {

CrcStep CrcStep::ran(CrcResult result) {
    return {State::Ran, Skip::None, {}, std::move(result)};
}

CrcStep CrcStep::skipped(Skip skip, std::string why, std::optional<CrcResult> result) {
    return {State::Skipped, skip, std::move(why), std::move(result)};
}

CrcStep CrcStep::failed(std::string why, std::optional<CrcResult> result) {
    return {State::Failed, Skip::None, std::move(why), std::move(result)};
}

void CommandOutcome::stop(ErrorKind why, std::string message, std::string longer) {
    // The longer text of a second stop is dropped with its kind; its message is still added.
    if (done()) {
        kind = why;
        detail = std::move(longer);
    }
    messages.push_back(std::move(message));
}

void CommandOutcome::setCrc(CrcStep step) {
    crc = std::move(step);
    if (crc.state == CrcStep::State::Failed) {
        messages.push_back(crc.why);
        // A command already Refused stays Refused when its CRC step fails too.
        if (done())
            kind = ErrorKind::Failed;
    }
}

} // namespace x35
