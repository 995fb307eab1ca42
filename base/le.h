#pragma once

#include <cstdint>

namespace x35 {

// The formats this tool reads (flash tables, BMP headers) are little-endian throughout; fields are read
// byte by byte so that neither alignment nor the host's order matters. The caller has checked that the
// bytes lie inside what was read.
inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t{le16(p)} | (uint32_t{le16(p + 2)} << 16);
}

inline void putLe16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}
inline void putLe32(uint8_t* p, uint32_t value) {
    putLe16(p, value & 0xFFFF);
    putLe16(p + 2, value >> 16);
}

} // namespace x35
