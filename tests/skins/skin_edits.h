#pragma once

#include <gtest/gtest.h>

#include <string>

namespace x35::test {

// Sets KEY of [section] in a skin text written by the exporter; value nullptr removes the key.
inline std::string withValue(std::string text, const std::string& section, const std::string& key,
                             const char* value) {
    const size_t start = text.find("[" + section + "]\r\n");
    EXPECT_NE(start, std::string::npos) << section;
    const size_t end = std::min(text.find("\r\n[", start), text.size());
    const size_t line = text.find("\r\n" + key + "=", start);
    EXPECT_LT(line, end) << section << " " << key;
    const size_t valueAt = line + 3 + key.size();
    const size_t lineEnd = text.find("\r\n", valueAt);
    if (value)
        return text.replace(valueAt, lineEnd - valueAt, value);
    return text.erase(line, lineEnd - line);
}

// Removes [section] and its keys; the last section of a text included.
inline std::string withoutSection(std::string text, const std::string& section) {
    const size_t start = text.find("[" + section + "]\r\n");
    EXPECT_NE(start, std::string::npos) << section;
    const size_t next = text.find("\r\n[", start);
    return text.erase(start, next == std::string::npos ? std::string::npos : next + 2 - start);
}

// Removes the sections first..last (picture numbers, both included).
inline std::string withoutSections(std::string text, size_t first, size_t last) {
    for (size_t n = first; n <= last; ++n)
        text = withoutSection(std::move(text), std::to_string(n) + "_wbmp");
    return text;
}

} // namespace x35::test
