#include "change/journal_types.h"

#include "base/text_escape.h"

#include <ctime>

namespace x35 {

std::string changeTime(const JournalChange& change, bool withDate) {
    const std::time_t t = static_cast<std::time_t>(change.time);
    std::tm local{};
    char text[32] = "";
    if (::localtime_r(&t, &local))
        std::strftime(text, sizeof text, withDate ? "%Y-%m-%d %H:%M" : "%H:%M", &local);
    return text;
}

std::string changeLabel(const JournalChange& change, bool withDate) {
    // The command's name comes from the journal's bytes, which anything may have written.
    return escapedText(change.command) + ", " + changeTime(change, withDate);
}

JournalChange changeOf(const JournalRecord& r) {
    return {r.number, r.time, r.command, r.pictures(), r.writesCrc(), r.byteCount(), r.state};
}

} // namespace x35
