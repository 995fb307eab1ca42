#include "change/outcome.h"

namespace x35 {

OutcomeKind outcomeKindOf(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Refused:
        return OutcomeKind::Refused;
    case ErrorKind::Failed:
        return OutcomeKind::Failed;
    case ErrorKind::Unusable:
    case ErrorKind::Usage:
        break;
    }
    return OutcomeKind::Unusable;
}

CrcStep CrcStep::ran(CrcOutcome result) {
    return {State::Ran, Skip::None, {}, std::move(result)};
}

CrcStep CrcStep::skipped(Skip skip, std::string why, std::optional<CrcOutcome> result) {
    return {State::Skipped, skip, std::move(why), std::move(result)};
}

CrcStep CrcStep::failed(std::string why, std::optional<CrcOutcome> result) {
    return {State::Failed, Skip::None, std::move(why), std::move(result)};
}

void CommandOutcome::stop(OutcomeKind why, std::string message, std::string longer) {
    if (kind == OutcomeKind::Done) {
        kind = why;
        detail = std::move(longer);
    }
    messages.push_back(std::move(message));
}

void CommandOutcome::setCrc(CrcStep step) {
    crc = std::move(step);
    if (crc.state == CrcStep::State::Failed) {
        messages.push_back(crc.why);
        if (kind == OutcomeKind::Done)
            kind = OutcomeKind::Failed;
    }
}

} // namespace x35
