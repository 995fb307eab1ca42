#pragma once

#include "flash/crc_pass.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace x35::cli {

// The command line's own English wording, in one place. The core hands the window its texts (some of
// them Russian, all hexadecimal numbers without a prefix, as the window has always shown them); the
// command line says the same things in English, and every hexadecimal number it prints carries 0x.

// "0x24", "0x0000": upper-case digits, zero-filled to at least minDigits.
std::string hex0x(uint32_t value, int minDigits);
// "0xFC5B : 0xC15D": a CRC pair, XorWord first, as the file stores it.
std::string crcPairText(const FlashCrc& crc);
// "CRC computed: 0xFC5B : 0xC15D" and "CRC stored: 0x0000 : 0xC15D", the words `info` uses too.
std::string computedCrcLine(const CrcOutcome& outcome);
std::string storedCrcLine(const CrcOutcome& outcome);
// The English form of the window's "Версия прошивки не поддерживается!", with the version and the
// one needed: "firmware version 0x13 is not supported (0x16 or later is needed)".
std::string unsupportedVersionText(uint8_t firmwareVersion);

// One line of the command's own on stderr, "x35skin-cli: " first. Texts in it may come from files (a
// journal's names, a skin's sections, a folder's file names): control bytes and invalid UTF-8 are escaped,
// so that a line stays one line and cannot steer the terminal.
void sayOnStderr(const std::string& text);
// The same for a line on any stream, without the program's name.
void printLine(std::FILE* stream, const std::string& text);

// How much a command says besides its output and its errors: with -q (quiet) neither the notices nor
// the "Changed:" line; errors always show.
class Reporter {
public:
    explicit Reporter(bool quiet = false) : m_quiet(quiet) {}
    bool quiet() const { return m_quiet; }
    // A notice on stderr ("x35skin-cli: note: ..."), which leaves the exit code alone.
    void notice(const std::string& text) const;
    // The command's "Changed: ..." line, on stream.
    void changed(std::FILE* stream, const std::string& text) const;
    // Whether the command has given its Changed: line (printed, or silenced by -q).
    bool changedSaid() const { return m_changedSaid; }

private:
    bool m_quiet;
    mutable bool m_changedSaid = false;
};

// printf into a string, for the lines that Reporter prints.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace x35::cli
