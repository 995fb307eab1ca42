#include "change/change_count.h"

namespace x35 {

std::string changeCountText(const ChangeCount& count) {
    if (count.pictures == 0)
        return count.crc ? "the CRC" : "nothing";
    const std::string pictures =
        count.pictures == 1 ? "1 picture" : std::to_string(count.pictures) + " pictures";
    return pictures + " (" + std::to_string(count.bytes) + (count.bytes == 1 ? " byte)" : " bytes)") +
           (count.crc ? " and the CRC" : "");
}

} // namespace x35
