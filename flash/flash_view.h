#pragma once

#include "flash/full_flash.h"
#include "flash/write_range.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace x35 {

// The bytes of a dump as a reader sees them: the open file, or an image in memory, with planned ranges
// laid over it (later ranges over earlier ones). The CRC pass reads through a view, so the checksum a
// plan will need is known before its first byte is written. Reads past the end yield 0, as the file's do.
class FlashView {
public:
    // The file as it is now; implicit so that every reader of a FullFlash can take a view.
    FlashView(const FullFlash& flash) : m_flash(&flash) {}
    FlashView(const FullFlash& flash, std::span<const WriteRange> overlay)
        : m_flash(&flash), m_overlay(overlay) {}
    // A dump that exists only in memory (a demo flash before it is written); name is for messages.
    FlashView(std::span<const uint8_t> image, std::string name) : m_image(image), m_name(std::move(name)) {}

    uint64_t size() const { return m_flash ? m_flash->size() : m_image.size(); }
    const std::string& path() const { return m_flash ? m_flash->path() : m_name; }
    void readInto(uint64_t offset, std::span<uint8_t> out) const;
    uint8_t ReadFlashByte(uint16_t page, uint16_t offset) const;
    uint16_t ReadFlashWord(uint16_t page, uint16_t offset) const;

private:
    const FullFlash* m_flash = nullptr;
    std::span<const uint8_t> m_image;
    std::string m_name;
    std::span<const WriteRange> m_overlay;
};

} // namespace x35
