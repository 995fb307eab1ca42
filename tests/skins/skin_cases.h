#pragma once

#include "base/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace x35::test {

// What the insertion cases share: edits of an exported skin's text, and the check of a refusal.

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

// Runs body, which must throw an Error whose message holds every one of mentions.
inline void expectErrorMentioning(const std::string& name, const std::function<void()>& body,
                                  const std::vector<std::string>& mentions) {
    try {
        body();
        ADD_FAILURE() << name << ": no error";
    } catch (const Error& e) {
        for (const std::string& m : mentions)
            EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << name << ": " << e.what();
    }
}

} // namespace x35::test
