#include "cli/cli_text.h"

#include "base/hex_text.h"
#include "base/text_escape.h"
#include "flash/full_flash.h"

#include <cstdarg>
#include <vector>

namespace x35::cli {

std::string hex0x(uint32_t value, int minDigits) {
    return "0x" + hexText(value, minDigits);
}

// Both words of a pair are 16 bits wide, so four digits keep the columns of two pairs aligned.
std::string crcPairText(const FlashCrc& crc) {
    return hex0x(crc.XorWord, 4) + " : " + hex0x(crc.SumWord, 4);
}

std::string computedCrcLine(const CrcOutcome& outcome) {
    return "CRC computed: " + crcPairText(outcome.computed);
}

std::string storedCrcLine(const CrcOutcome& outcome) {
    return "CRC stored:   " + crcPairText(outcome.stored);
}

std::string unsupportedVersionText(uint8_t firmwareVersion) {
    return "firmware version " + hex0x(firmwareVersion, 2) + " is not supported (" +
           hex0x(kFirstSupportedVersion, 2) + " or later is needed)";
}

void sayOnStderr(const std::string& text) {
    std::fprintf(stderr, "x35skin-cli: %s\n", escapedText(text).c_str());
}

void printLine(std::FILE* stream, const std::string& text) {
    std::fprintf(stream, "%s\n", escapedText(text).c_str());
}

void Reporter::notice(const std::string& text) const {
    if (!m_quiet)
        sayOnStderr("note: " + text);
}

void Reporter::changed(std::FILE* stream, const std::string& text) const {
    m_changedSaid = true;
    if (!m_quiet)
        printLine(stream, text);
}

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(static_cast<size_t>(size > 0 ? size : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return std::string(text.data(), static_cast<size_t>(size > 0 ? size : 0));
}

} // namespace x35::cli
