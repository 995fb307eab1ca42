#include "cli/cli_text.h"

#include "base/hex_text.h"
#include "flash/full_flash.h"

namespace x35::cli {

std::string hex0x(uint32_t value, int minDigits) {
    return "0x" + hexText(value, minDigits);
}

// Both words of a pair are 16 bits wide, so four digits keep the columns of two pairs aligned.
std::string crcPairText(const FlashCrc& crc) {
    return hex0x(crc.XorWord, 4) + " : " + hex0x(crc.SumWord, 4);
}

std::string computedCrcLine(const CrcResult& outcome) {
    return "CRC computed: " + crcPairText(outcome.computed);
}

std::string storedCrcLine(const FlashCrc& stored) {
    return "CRC stored:   " + crcPairText(stored);
}

std::string unsupportedVersionText(uint8_t firmwareVersion) {
    return "firmware version " + hex0x(firmwareVersion, 2) + " is not supported (" +
           hex0x(kFirstSupportedVersion, 2) + " or later is needed)";
}

std::string runsText(const std::vector<std::pair<size_t, size_t>>& runs) {
    std::string text;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Testing for the first run before the last keeps " and " away from a lone run, which is
        // both.
        text += i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ";
        text += std::to_string(runs[i].first);
        // A run such as 5 to 5 prints as "5"; runs are neither sorted nor merged here.
        if (runs[i].second != runs[i].first)
            text += " to " + std::to_string(runs[i].second);
    }
    return text;
}

} // namespace x35::cli
