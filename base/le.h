#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace x35 {

// The formats this tool reads and writes (flash tables, BMP headers, the journal) are little-endian
// throughout; fields are read and written byte by byte so that neither alignment nor the host's order
// matters. The caller has checked that the bytes lie inside what was read or made.
inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t{le16(p)} | (uint32_t{le16(p + 2)} << 16);
}
inline uint64_t le64(const uint8_t* p) {
    return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}

// PNG, the one format read here that is big-endian throughout: its lengths and sizes.
inline uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A field of n bytes (n at most 8).
inline uint64_t readLe(const uint8_t* p, size_t n) {
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value |= uint64_t{p[i]} << (8 * i);
    return value;
}

// The low n bytes (n at most 8) of value, least significant first.
inline void putLe(uint8_t* p, uint64_t value, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void putLe16(uint8_t* p, uint32_t value) {
    putLe(p, value, 2);
}
inline void putLe32(uint8_t* p, uint32_t value) {
    putLe(p, value, 4);
}
inline void putLe64(uint8_t* p, uint64_t value) {
    putLe(p, value, 8);
}

// The same at the end of out, for a format built up field by field.
inline void appendLe(std::vector<uint8_t>& out, uint64_t value, size_t n) {
    out.resize(out.size() + n);
    putLe(out.data() + out.size() - n, value, n);
}

} // namespace x35
