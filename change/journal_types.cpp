#include "change/journal_types.h"

#include "base/platform.h"
#include "base/text_escape.h"
#include "base/hex_text.h"
#include "flash/flash_view.h"

#include <ctime>

namespace x35 {

std::string changeTime(const JournalChange& change, TimeShown shown) {
    std::tm local{};
    char text[32] = "";
    if (localTimeOf(change.time, local))
        std::strftime(text, sizeof text, shown == TimeShown::WithDate ? "%Y-%m-%d %H:%M" : "%H:%M", &local);
    return text;
}

std::string changeLabel(const JournalChange& change, TimeShown shown) {
    // The command's name comes from the journal's bytes, which anything may have written.
    return escapedText(change.command) + ", " + changeTime(change, shown);
}

namespace {

// "4,096": byte counts of whole blocks read better grouped.
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// An undo or redo in flight leaves the change itself whole: what was interrupted is the step.
std::string stateText(RecordState state) {
    switch (state) {
    case RecordState::Undone:
        return "undone";
    case RecordState::RolledBack:
        return "interrupted, put back";
    case RecordState::Committed:
        return "";
    case RecordState::Undoing:
        return "undo interrupted";
    case RecordState::Redoing:
        return "redo interrupted";
    case RecordState::Outside:
        return "by another program";
    case RecordState::Pending:
        break;
    }
    return "interrupted";
}

} // namespace

std::string historyPictures(const std::vector<std::string>& pictures) {
    // A few names are worth reading; a whole skin's are not.
    if (pictures.empty())
        return "-";
    // Three names are joined as "a,b,c"; four become "4 pictures".
    if (pictures.size() > 3)
        return std::to_string(pictures.size()) + " pictures";
    std::string text;
    for (const std::string& p : pictures)
        text += (text.empty() ? "" : ",") + p;
    return text;
}

HistoryRow historyRow(const JournalChange& change) {
    return {std::to_string(change.number),
            changeTime(change),
            escapedText(change.command),
            change.state == RecordState::Outside ? blocksText(change.ranges)
            : change.arguments.empty()           ? "-"
                                                 : escapedText(change.arguments),
            escapedText(historyPictures(change.pictures)),
            std::to_string(change.count().bytes),
            stateText(change.state)};
}

JournalChange changeOf(const JournalRecord& r) {
    JournalChange change{r.number, r.time,      r.command, r.pictures(), r.writesCrc(), r.byteCount(),
                         r.state,  r.arguments, {}};
    for (const JournalRecord::Range& range : r.ranges)
        change.ranges.push_back({range.offset, range.size(), range.picture});
    return change;
}

std::string blocksText(const std::vector<JournalChange::Range>& blocks) {
    if (blocks.empty())
        return "where, the journal cannot say (it kept no map of the flash)";
    uint64_t bytes = 0;
    for (const JournalChange::Range& b : blocks)
        bytes += b.length;
    const uint64_t count = (bytes + kMapBlockSize - 1) / kMapBlockSize;
    std::string at;
    for (size_t i = 0; i < blocks.size() && i < 3; ++i)
        at += (i == 0 ? "" : i + 1 == std::min<size_t>(blocks.size(), 3) && blocks.size() <= 3 ? " and " : ", ") +
              offsetText(blocks[i].offset);
    if (blocks.size() > 3)
        at += " and " + std::to_string(blocks.size() - 3) + " more";
    return std::to_string(count) + (count == 1 ? " block at " : " blocks at ") + at + " (" + grouped(bytes) +
           " bytes)";
}

std::string outsideChangeText(const JournalChange& change) {
    return std::string(kOutsideChangeName) + ": " + blocksText(change.ranges) + ", first seen " +
           changeTime(change);
}

ChangeCount JournalChange::count() const {
    ChangeCount counted;
    counted.pictures = pictures.size();
    counted.crc = crc;
    for (const Range& r : ranges)
        if (r.picture != kCrcRangeName)
            counted.bytes += r.length;
    return counted;
}

} // namespace x35
