/*
 * Fills the caller's buffer from the file or the memory image and only then lays the overlay over
 * it; the paged reads go through the same path and so see planned bytes too.
 */
#include "flash/flash_view.h"

#include "base/le.h"

#include <algorithm>
#include <cstring>

namespace x35 {

void FlashView::readInto(uint64_t offset, std::span<uint8_t> out) const {
    if (m_flash) {
        m_flash->readInto(offset, out);
    } else {
        // Comparing first keeps the subtraction from wrapping; 4 bytes at offset 8 of a 10-byte
        // image give 2 copied and 2 zeroed.
        const uint64_t have =
            offset < m_image.size() ? std::min<uint64_t>(out.size(), m_image.size() - offset) : 0;
        if (have > 0)
            std::memcpy(out.data(), m_image.data() + offset, have);
        if (have < out.size())
            std::memset(out.data() + have, 0, out.size() - have);
    }
    for (const WriteRange& r : m_overlay)
        layRange(out, offset, r);
}

uint8_t FlashView::ReadFlashByte(uint16_t page, uint16_t offset) const {
    uint8_t byte = 0;
    readInto(SeekFlash(page, offset), {&byte, 1});
    return byte;
}

uint16_t FlashView::ReadFlashWord(uint16_t page, uint16_t offset) const {
    uint8_t bytes[2] = {0, 0};
    readInto(SeekFlash(page, offset), bytes);
    return le16(bytes);
}

} // namespace x35
