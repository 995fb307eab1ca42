#include "change/change_count.h"

#include "flash/write_range.h"

namespace x35 {

void ChangeCount::add(const std::string& picture, uint64_t size) {
    if (picture == kCrcRangeName) {
        crc = true;
        return;
    }
    ++pictures;
    bytes += size;
}

std::string changeCountText(const ChangeCount& count) {
    if (count.pictures == 0)
        return count.crc ? "the CRC" : "nothing";
    const std::string pictures =
        count.pictures == 1 ? "1 picture" : std::to_string(count.pictures) + " pictures";
    return pictures + " (" + std::to_string(count.bytes) + (count.bytes == 1 ? " byte)" : " bytes)") +
           (count.crc ? " and the CRC" : "");
}

} // namespace x35
