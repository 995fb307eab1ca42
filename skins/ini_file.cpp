/*
 * Turns INI bytes into UTF-8 text once, splits it into lines and records sections and entries as
 * offsets into that one text, so parsing copies no values. A lookup goes from the lower-cased
 * section name through an index to the first section of that name, then scans its entries in file
 * order. The writer is the counterpart: it refuses names and values that the reader would trim,
 * split or unquote, keeps the rest in the order they were first set, and joins them into one text
 * for saving.
 */
#include "skins/ini_file.h"

#include "base/error.h"
#include "base/file_layer.h"
#include "base/hex_text.h"
#include "skins/skin_text.h"

#include <cstring>

namespace x35 {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Windows reads a profile file that starts with the UTF-16LE byte order mark as UTF-16; such files
// come from editors that save "Unicode" text.
std::string fromUtf16le(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    // Each byte goes through uint8_t first, because a signed char of 0x80 or more would otherwise
    // spread its sign over the upper bits. The bytes 3D D8 give 0xD83D.
    const auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) |
                                     (static_cast<uint8_t>(bytes[i + 1]) << 8));
    };
    // Steps through whole 16-bit units; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // A surrogate pair becomes one code point: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600. The extra step passes over the low half, which would
                // otherwise be decoded again as a lone surrogate.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // Only the high half is replaced; i stays, so the unit after it is still decoded
                // by itself.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // Reached by a low half without a high one before it, and by a high half with no whole
            // unit after it.
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

} // namespace

IniDocument IniDocument::parse(std::string_view bytes) {
    return parseOwned(std::string(bytes));
}

IniDocument IniDocument::parseOwned(std::string&& bytes) {
    IniDocument doc;
    // A view into bytes, so it must not be used once the last branch has moved bytes away.
    const std::string_view head = bytes;
    if (head.size() >= 2 && static_cast<uint8_t>(head[0]) == 0xFF && static_cast<uint8_t>(head[1]) == 0xFE)
        doc.m_text = fromUtf16le(head.substr(2));
    else if (head.starts_with("\xEF\xBB\xBF"))
        doc.m_text = std::string(head.substr(3));
    else
        doc.m_text = std::move(bytes);
    doc.build();
    return doc;
}

namespace {

// One line of the text without its line break; pos moves on past the break. A line ends at LF, CR LF or
// a lone CR; both searches run over memory at memchr speed, which matters for DATA lines of 16,000
// characters and more.
std::pair<const char*, const char*> nextLine(const char* base, size_t size, size_t& pos) {
    const char* start = base + pos;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', size - pos));
    const char* limit = lf ? lf : base + size;
    // The search stops at the LF, so a CR of a later line cannot cut this one.
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', static_cast<size_t>(limit - start)));
    const char* end = cr ? cr : limit;
    // For "a=1\r\nb" the line ends at 3 and pos becomes 5, so CR LF does not yield an extra empty
    // line. Otherwise pos passes one break character, or stays at size when the text ends without
    // one, which ends the loop in build.
    if (cr && cr + 1 < base + size && cr[1] == '\n')
        pos = static_cast<size_t>(cr + 2 - base);
    else
        pos = static_cast<size_t>(end - base) + (end < base + size ? 1 : 0);
    return {start, end};
}

void trimBlanks(const char*& b, const char*& e) {
    while (b < e && isBlank(*b))
        ++b;
    while (e > b && isBlank(e[-1]))
        --e;
}

} // namespace

// Both pointers must point into m_text. Offsets stay right when the document is moved or copied,
// whereas pointers into a short string would not.
IniDocument::Span IniDocument::spanOf(const char* b, const char* e) const {
    return Span{static_cast<size_t>(b - m_text.data()), static_cast<size_t>(e - b)};
}

// The returned reference holds only until the next section is added, since the vector may then
// move its elements.
IniDocument::Section& IniDocument::addSection(const char* b, const char* e) {
    trimBlanks(b, e);
    const Span name = spanOf(b, e);
    m_sections.push_back(Section{name, {}});
    // try_emplace leaves an existing index alone, so a repeated name still gets a section for its
    // entries but lookups keep going to the first.
    m_firstSection.try_emplace(lowerAscii(text(name)), m_sections.size() - 1);
    return m_sections.back();
}

void IniDocument::addEntry(Section& section, const char* b, const char* e) {
    const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
    if (!eq)
        return;
    const char* kb = b;
    const char* ke = eq;
    trimBlanks(kb, ke);
    const char* vb = eq + 1;
    const char* ve = e;
    trimBlanks(vb, ve);
    // Blanks are trimmed before the quotes come off, so those inside the quotes survive. The
    // length test keeps a lone quote from matching itself.
    if (ve - vb >= 2 && (*vb == '"' || *vb == '\'') && ve[-1] == *vb) {
        ++vb;
        --ve;
    }
    section.entries.push_back(Entry{spanOf(kb, ke), spanOf(vb, ve)});
}

void IniDocument::build() {
    Section* current = nullptr;
    for (size_t pos = 0; pos < m_text.size();) {
        auto [b, e] = nextLine(m_text.data(), m_text.size(), pos);
        trimBlanks(b, e);
        // Tested after trimming, so an indented ';' starts a comment too.
        if (b == e || *b == ';')
            continue;
        if (*b == '[') {
            if (const char* close =
                    static_cast<const char*>(std::memchr(b, ']', static_cast<size_t>(e - b)))) {
                // current is replaced in the same step that may move the vector's elements, so the
                // old pointer is not used afterwards.
                current = &addSection(b + 1, close);
                continue;
            }
            // Without its ']' the line is no section header and reads like any other line.
        }
        if (current)
            addEntry(*current, b, e);
    }
}

IniDocument IniDocument::load(const std::string& path) {
    InputOptions input;
    input.maxSize = kMaxSkinFileSize;
    input.missingIsEmpty = true; // the profile API reads a missing file as empty
    input.failurePrefix = "Cannot read the skin ";
    input.tooLargeReason =
        "too large to be a skin (at most " + std::to_string(kMaxSkinFileSize >> 20) + " MiB)";
    return parseOwned(readInputFile(path, input));
}

const IniDocument::Section* IniDocument::findSection(std::string_view name) const {
    const auto it = m_firstSection.find(lowerAscii(name));
    return it == m_firstSection.end() ? nullptr : &m_sections[it->second];
}

// Takes null so that findSection's result can be passed straight in.
const IniDocument::Entry* IniDocument::findEntry(const Section* section, std::string_view key) const {
    if (!section)
        return nullptr;
    for (const Entry& e : section->entries)
        if (sameIgnoringAsciiCase(text(e.key), key))
            return &e;
    return nullptr;
}

size_t IniDocument::sectionIndex(std::string_view section) const {
    const Section* s = findSection(section);
    return s ? static_cast<size_t>(s - m_sections.data()) : npos;
}

// npos is beyond every index, so the result of sectionIndex can be passed unchecked and a missing
// section reads as empty.
std::string_view IniDocument::valueIn(size_t sectionIndex, std::string_view key) const {
    const Entry* e = sectionIndex < m_sections.size() ? findEntry(&m_sections[sectionIndex], key) : nullptr;
    return e ? text(e->value) : std::string_view{};
}

// A missing key and an empty value look the same here; hasKey tells them apart.
std::string_view IniDocument::valueView(std::string_view section, std::string_view key) const {
    const Entry* e = findEntry(findSection(section), key);
    return e ? text(e->value) : std::string_view{};
}

std::string IniDocument::value(std::string_view section, std::string_view key) const {
    return std::string(valueView(section, key));
}

bool IniDocument::hasSection(std::string_view section) const {
    return findSection(section) != nullptr;
}

bool IniDocument::hasKey(std::string_view section, std::string_view key) const {
    return findEntry(findSection(section), key) != nullptr;
}

std::vector<std::string> IniDocument::sectionNames() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < m_sections.size(); ++i) {
        const std::string_view name = text(m_sections[i].name);
        // Sections "A", "b", "a" give "A" and "b": the third maps to index 0, not 2. addSection
        // has registered every name, so at() finds each one.
        if (m_firstSection.at(lowerAscii(name)) == i)
            names.emplace_back(name);
    }
    return names;
}

// ---------------------------------------------------------------------------------------------------

namespace {

// Whether every byte is 0x20 to 0x7E. DATA values of 16,000 characters pass through here for every
// picture of an export, so eight bytes are tested at a time.
bool isPrintableAscii(std::string_view text) {
    constexpr uint64_t kOnes = ~uint64_t{0} / 255, kHigh = kOnes * 0x80;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t x;
        // memcpy reads the eight bytes without any demand on alignment. Byte order is irrelevant,
        // as the tests only ask whether some byte is out of range.
        std::memcpy(&x, text.data() + i, 8);
        // Subtracting 0x20 sets the high bit of a smaller byte (0x1F becomes 0xFF), and ~x leaves
        // out bytes that had it before. A borrow into the next byte starts only at a byte below
        // 0x20, so it cannot reject a good text.
        const uint64_t below = (x - kOnes * 0x20) & ~x & kHigh;          // some byte < 0x20
        // Adding 1 turns 0x7F into 0x80 but 0x7E only into 0x7F; or-ing x catches the bytes from
        // 0x80 up.
        const uint64_t above = ((x + kOnes * (127 - 0x7E)) | x) & kHigh; // some byte > 0x7E
        if ((below | above) != 0)
            return false;
    }
    // The last bytes, fewer than eight. In unsigned arithmetic a byte below 0x20 wraps to a huge
    // number, so one comparison checks both ends of the range.
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) - 0x20u > 0x7Eu - 0x20u)
            return false;
    return true;
}

// What the writer stores must come back from the reader unchanged.
void requireStorable(std::string_view what, std::string_view text, char forbidden) {
    const bool printable = isPrintableAscii(text);
    // A forbidden of 0 bars no extra character. Blanks at either end are refused because the
    // reader trims them.
    const bool ok = printable && (forbidden == 0 || text.find(forbidden) == std::string_view::npos) &&
                    (text.empty() || (!isBlank(text.front()) && !isBlank(text.back())));
    if (!ok)
        throw Error("Cannot store the INI " + std::string(what) + " '" + std::string(text) +
                    "': it would not read back as written");
}

} // namespace

void IniWriter::set(std::string_view section, std::string_view key, std::string_view value) {
    setMoved(section, key, std::string(value));
}

void IniWriter::setMoved(std::string_view section, std::string_view key, std::string&& value) {
    // All checks come before the first change, so a refused call leaves the writer as it was and
    // value unmoved.
    requireStorable("section name", section, ']');
    requireStorable("key", key, '=');
    // A leading ';' would make the line a comment, and a leading '[' can make it a header: key
    // "[a" with value "b]" gives "[a=b]".
    if (key.empty() || key.front() == ';' || key.front() == '[')
        throw Error("Cannot store the INI key '" + std::string(key) + "': it would not read back as a key");
    requireStorable("value", value, 0);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        throw Error("Cannot store the INI value " + std::string(value) + ": its quotes would be taken off");

    // The index stored is the one the push_back below will fill, so the two must stay together.
    // The first spelling of a section name is the one written.
    auto [it, inserted] = m_index.try_emplace(lowerAscii(section), m_sections.size());
    if (inserted)
        m_sections.push_back(Section{std::string(section), {}});
    Section& s = m_sections[it->second];
    for (auto& [k, v] : s.entries) {
        if (sameIgnoringAsciiCase(k, key)) {
            v = std::move(value);
            return;
        }
    }
    s.entries.emplace_back(std::string(key), std::move(value));
}

std::string IniWriter::text() const {
    size_t size = 0;
    for (const Section& s : m_sections) {
        // The 4 is for the brackets and CR LF, the 3 below for '=' and CR LF. Section A with K=1
        // takes 5 + 5 = 10 bytes, so the text grows without reallocating.
        size += s.name.size() + 4;
        for (const auto& [k, v] : s.entries)
            size += k.size() + v.size() + 3;
    }
    std::string out;
    out.reserve(size);
    for (const Section& s : m_sections) {
        out += '[';
        out += s.name;
        out += "]\r\n";
        for (const auto& [k, v] : s.entries) {
            out += k;
            out += '=';
            out += v;
            out += "\r\n";
        }
    }
    return out;
}

void IniWriter::save(const std::string& path, const OutputOptions& options) const {
    // A copy, because the failure prefix is set here whatever the caller put there.
    OutputOptions output = options;
    output.failurePrefix = "Unable to write to ";
    replaceFile(path, text(), output);
}

} // namespace x35
