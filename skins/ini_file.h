#pragma once

#include "base/file_layer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace x35 {

// Skins of every model hold well under 2 MiB; a larger file is not a skin, and reading it whole would
// only fill memory.
inline constexpr uint64_t kMaxSkinFileSize = uint64_t{64} << 20;

// An INI text as the Windows profile API reads it, parsed once. Skins are shared between users who
// edit them by hand and with other tools, so every file must read exactly as it reads on Windows:
// - section names and keys match regardless of (ASCII) case; blanks around the brackets, inside
//   "[ name ]" and around a key are ignored; text after the closing ']' is ignored;
// - a value is everything after the first '=', without leading and trailing blanks (space, tab); one
//   matching outer pair of double or single quotes is then removed; a lone quote stays;
// - a line whose key starts with ';' is a comment ('#' is not); a line without '=' is not a key;
// - CRLF, LF and lone CR end lines; a UTF-8 byte order mark is skipped; UTF-16LE with its byte order
//   mark is read too (as UTF-8);
// - with duplicate sections only the first of a name is searched, and in it the first key wins;
// - lines before the first section belong to no section that a name can reach.
// A missing section or key reads as the empty text.
class IniDocument {
public:
    IniDocument() = default;
    static IniDocument parse(std::string_view bytes);
    // A file that does not exist reads as an empty document, as on Windows. A file that exists but
    // cannot be read, is no regular file or is larger than kMaxSkinFileSize throws Error naming the file
    // and the reason, before anything is read.
    static IniDocument load(const std::string& path);

    std::string value(std::string_view section, std::string_view key) const;
    // The same without copying; valid as long as the document lives.
    std::string_view valueView(std::string_view section, std::string_view key) const;
    bool hasSection(std::string_view section) const;
    bool hasKey(std::string_view section, std::string_view key) const;
    // For reading several keys of one section with a single search: the section's index, or npos.
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t sectionIndex(std::string_view section) const;
    std::string_view valueIn(size_t sectionIndex, std::string_view key) const;
    // The names of the sections that a lookup can reach (first of each name), in file order.
    std::vector<std::string> sectionNames() const;

private:
    struct Span {
        size_t pos = 0;
        size_t len = 0;
    };
    struct Entry {
        Span key;
        Span value;
    };
    struct Section {
        Span name;
        std::vector<Entry> entries;
    };
    std::string_view text(Span s) const { return std::string_view(m_text).substr(s.pos, s.len); }
    const Section* findSection(std::string_view name) const;
    const Entry* findEntry(const Section* section, std::string_view key) const;
    static IniDocument parseOwned(std::string&& bytes); // takes the text over instead of copying it
    void build();
    Span spanOf(const char* b, const char* e) const;
    Section& addSection(const char* b, const char* e);             // the name between the brackets
    void addEntry(Section& section, const char* b, const char* e); // a line without '=' is none

    std::string m_text; // the file as UTF-8; every Span points into it
    std::vector<Section> m_sections;
    std::unordered_map<std::string, size_t> m_firstSection; // lower-cased name -> index
};

// Builds a whole INI text in memory with the bytes the Windows profile API writes when the values are
// set one by one, in the same order, into a new file: "[section]" CRLF, then "KEY=value" CRLF per key,
// no blank lines, no blanks around '=', no byte order mark. Setting a key again (in any case) replaces
// its value in place, as the profile API does.
class IniWriter {
public:
    // Throws Error when a name or value could not be read back as written (a line break, a ']' in a
    // section name, an '=' in a key, a non-ASCII byte).
    void set(std::string_view section, std::string_view key, std::string_view value);
    // The same, taking over a long value (a DATA text) instead of copying it.
    void setMoved(std::string_view section, std::string_view key, std::string&& value);
    std::string text() const;
    // Writes text() through the file layer (replaceFile): the file is replaced whole or not at all, a
    // device or FIFO is written into, and options' protected file is refused. Any failure throws
    // Error("Unable to write to " + path + ": " + reason) and leaves an existing file untouched.
    void save(const std::string& path, const OutputOptions& options = {}) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    std::vector<Section> m_sections;
    std::unordered_map<std::string, size_t> m_index; // lower-cased name -> index
};

} // namespace x35
