#pragma once

// One count of a change, and one wording of it, for every place that tells what a change wrote or would
// write, or what a journal keeps: a command's "Changed:" and "Would change:" lines, history, history show,
// restore, undo and redo, and the window. The CRC pair is named, never counted among the bytes: a change of
// one picture is "1 picture (1040 bytes) and the CRC" everywhere.

#include <cstddef>
#include <cstdint>
#include <string>

namespace x35 {

struct ChangeCount {
    size_t pictures = 0; // the pictures' ranges (the CRC pair is none of them)
    uint64_t bytes = 0;  // the pictures' bytes
    bool crc = false;    // the CRC pair is among the ranges

    // Counts a range of size bytes, by the picture it belongs to or the CRC pair.
    void add(const std::string& picture, uint64_t size);
};

// "1 picture (1040 bytes) and the CRC", "508 pictures (200779 bytes)", "the CRC", "nothing".
std::string changeCountText(const ChangeCount& count);

} // namespace x35
