#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace x35 {

// How many leading bytes foreignFormatOf looks at.
inline constexpr size_t kForeignFormatHeadSize = 32;

// Names the common file format that a file's first bytes mark it as ("a PNG image", "a ZIP archive",
// ...), or nothing. A real dump must never be taken for one of these: a flash begins with code, and
// code may start with any bytes. So only whole signatures of four bytes or more count on their own;
// the short marks of BMP, gzip and JPEG count only where the header that follows agrees with the file.
std::optional<std::string> foreignFormatOf(std::span<const uint8_t> head, uint64_t fileSize);

} // namespace x35
