#include "skins/ini_file.h"

#include "flash/error.h"
#include "flash/write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35 {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows reads a profile file that starts with the UTF-16LE byte order mark as UTF-16; such files
// come from editors that save "Unicode" text.
std::string fromUtf16le(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

} // namespace

IniDocument IniDocument::parse(std::string_view bytes) { return parseOwned(std::string(bytes)); }

IniDocument IniDocument::parseOwned(std::string&& bytes) {
    IniDocument doc;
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

void IniDocument::build() {
    IniDocument& doc = *this;
    const char* const base = doc.m_text.data();
    const size_t size = doc.m_text.size();
    const auto spanOf = [base](const char* b, const char* e) { return Span{static_cast<size_t>(b - base),
                                                                           static_cast<size_t>(e - b)}; };
    const auto trim = [](const char*& b, const char*& e) {
        while (b < e && isBlank(*b))
            ++b;
        while (e > b && isBlank(e[-1]))
            --e;
    };

    Section* current = nullptr;
    size_t pos = 0;
    while (pos < size) {
        // A line ends at LF, CR LF or a lone CR; both searches run over memory at memchr speed, which
        // matters for DATA lines of 16,000 characters and more.
        const char* start = base + pos;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', size - pos));
        const char* limit = lf ? lf : base + size;
        const char* cr = static_cast<const char*>(std::memchr(start, '\r', static_cast<size_t>(limit - start)));
        const char* end = cr ? cr : limit;
        if (cr && cr + 1 < base + size && cr[1] == '\n')
            pos = static_cast<size_t>(cr + 2 - base);
        else
            pos = static_cast<size_t>(end - base) + (end < base + size ? 1 : 0);

        const char* b = start;
        const char* e = end;
        trim(b, e);
        if (b == e || *b == ';')
            continue;
        if (*b == '[') {
            const char* close = static_cast<const char*>(std::memchr(b, ']', static_cast<size_t>(e - b)));
            if (close) {
                const char* nb = b + 1;
                const char* ne = close;
                trim(nb, ne);
                const Span name = spanOf(nb, ne);
                doc.m_sections.push_back(Section{name, {}});
                doc.m_firstSection.try_emplace(lowered(doc.text(name)), doc.m_sections.size() - 1);
                current = &doc.m_sections.back();
                continue;
            }
            // Without its ']' the line is no section header and reads like any other line.
        }
        if (!current)
            continue;
        const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
        if (!eq)
            continue;
        const char* kb = b;
        const char* ke = eq;
        trim(kb, ke);
        const char* vb = eq + 1;
        const char* ve = e;
        trim(vb, ve);
        if (ve - vb >= 2 && (*vb == '"' || *vb == '\'') && ve[-1] == *vb) {
            ++vb;
            --ve;
        }
        current->entries.push_back(Entry{spanOf(kb, ke), spanOf(vb, ve)});
    }
}

IniDocument IniDocument::load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throw Error("Cannot read the skin " + path + ": " + std::strerror(errno));
    }
    std::string bytes;
    int err = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        for (;;) {
            if (done == bytes.size())
                bytes.resize(bytes.size() + 65536); // the file may have grown since fstat
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    if (err == EINVAL)
        throw Error("Cannot read the skin " + path + ": it is not a regular file");
    if (err != 0)
        throw Error("Cannot read the skin " + path + ": " + std::strerror(err));
    return parseOwned(std::move(bytes));
}

const IniDocument::Section* IniDocument::findSection(std::string_view name) const {
    const auto it = m_firstSection.find(lowered(name));
    return it == m_firstSection.end() ? nullptr : &m_sections[it->second];
}

const IniDocument::Entry* IniDocument::findEntry(const Section* section, std::string_view key) const {
    if (!section)
        return nullptr;
    for (const Entry& e : section->entries)
        if (equalNoCase(text(e.key), key))
            return &e;
    return nullptr;
}

size_t IniDocument::sectionIndex(std::string_view section) const {
    const Section* s = findSection(section);
    return s ? static_cast<size_t>(s - m_sections.data()) : npos;
}

std::string_view IniDocument::valueIn(size_t sectionIndex, std::string_view key) const {
    const Entry* e = sectionIndex < m_sections.size() ? findEntry(&m_sections[sectionIndex], key) : nullptr;
    return e ? text(e->value) : std::string_view{};
}

std::string_view IniDocument::valueView(std::string_view section, std::string_view key) const {
    const Entry* e = findEntry(findSection(section), key);
    return e ? text(e->value) : std::string_view{};
}

std::string IniDocument::value(std::string_view section, std::string_view key) const {
    return std::string(valueView(section, key));
}

bool IniDocument::hasSection(std::string_view section) const { return findSection(section) != nullptr; }

bool IniDocument::hasKey(std::string_view section, std::string_view key) const {
    return findEntry(findSection(section), key) != nullptr;
}

std::vector<std::string> IniDocument::sectionNames() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < m_sections.size(); ++i) {
        const std::string_view name = text(m_sections[i].name);
        if (m_firstSection.at(lowered(name)) == i)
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
        std::memcpy(&x, text.data() + i, 8);
        const uint64_t below = (x - kOnes * 0x20) & ~x & kHigh; // some byte < 0x20
        const uint64_t above = ((x + kOnes * (127 - 0x7E)) | x) & kHigh; // some byte > 0x7E
        if ((below | above) != 0)
            return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) - 0x20u > 0x7Eu - 0x20u)
            return false;
    return true;
}

// What the writer stores must come back from the reader unchanged.
void requireStorable(std::string_view what, std::string_view text, char forbidden) {
    const bool printable = isPrintableAscii(text);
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
    requireStorable("section name", section, ']');
    requireStorable("key", key, '=');
    if (key.empty() || key.front() == ';' || key.front() == '[')
        throw Error("Cannot store the INI key '" + std::string(key) + "': it would not read back as a key");
    requireStorable("value", value, 0);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        throw Error("Cannot store the INI value " + std::string(value) + ": its quotes would be taken off");

    auto [it, inserted] = m_index.try_emplace(lowered(section), m_sections.size());
    if (inserted)
        m_sections.push_back(Section{std::string(section), {}});
    Section& s = m_sections[it->second];
    for (auto& [k, v] : s.entries) {
        if (equalNoCase(k, key)) {
            v = std::move(value);
            return;
        }
    }
    s.entries.emplace_back(std::string(key), std::move(value));
}

std::string IniWriter::text() const {
    size_t size = 0;
    for (const Section& s : m_sections) {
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

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary files of saves of name that were killed before their rename. A save holds a lock on its
// temporary file until it is done, so a file that can be locked belongs to no running save.
void removeAbandonedTemporaries(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::string prefix = "." + name + ".";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (file.size() != prefix.size() + 12 || !file.starts_with(prefix) || !file.ends_with(".tmp"))
            continue;
        const std::string path = folder + "/" + std::string(file);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

void IniWriter::save(const std::string& path) const {
    const Error failed("Unable to write to " + path);
    if (path.empty())
        throw failed;
    const std::string bytes = text();

    // Replace what a link points to, not the link.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe is written into, never renamed over.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            throw failed;
        const bool ok = writeAll(fd, bytes.data(), bytes.size()) == 0;
        if (::close(fd) != 0 || !ok)
            throw failed;
        return;
    }
    // A read-only skin stays read-only: the rename would otherwise replace it in a writable folder.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        throw failed;

    const std::string folder = folderOf(target);
    const std::string name = target.substr(target.find_last_of('/') + 1);
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        temp = folder + "/." + name + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            throw failed;
    }
    if (fd < 0)
        throw failed;
    ::flock(fd, LOCK_EX | LOCK_NB);
    bool ok = writeAll(fd, bytes.data(), bytes.size()) == 0;
    if (ok && exists) {
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
        // Keeping the owner only works for root; a plain user's file is theirs anyway.
        if (ok && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // The bytes are on the disk before the name moves, so after a crash the folder holds either the
    // old skin or the new one, each whole.
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        throw failed;
    }
    removeAbandonedTemporaries(folder, name);
}

} // namespace x35
