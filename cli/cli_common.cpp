#include "cli/cli_common.h"

#include "flash/hex_text.h"

#include <cctype>
#include <cstdio>
#include <unistd.h>

namespace x35::cli {

FullFlash openFlash(const std::string& path, bool requireSupported, FlashAccess access) {
    FullFlash flash(path, access);
    if (requireSupported && !isSupportedVersion(flash.FirmwareVersion()))
        throw Failure(kFileUnusable, path + ": " + kUnsupportedVersionMessage + " (firmware version " +
                                         hexText(flash.FirmwareVersion(), 2) + ", 16 or later is needed)");
    return flash;
}

PhoneModel parseModelName(const std::string& text) {
    std::string name;
    for (const char c : text)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "c3i" || name == "c35i" || name == "cm35")
        return PhoneModel::C3I;
    if (name == "s35")
        return PhoneModel::S35;
    throw Failure(kUsage,
                  "--model: '" + text + "' is no model this tool knows; give c3i (also c35i, cm35) or s35");
}

ProgressBar::ProgressBar(std::string label)
    : m_label(std::move(label)), m_enabled(::isatty(STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(size_t done, size_t total) {
    if (!m_enabled || total == 0)
        return;
    constexpr size_t kWidth = 40;
    const size_t filled = done * kWidth / total;
    std::fprintf(stderr, "\r%s [%s%s] %zu/%zu", m_label.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done, total);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::finish() {
    if (m_drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_drawn = false;
    }
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

} // namespace x35::cli
