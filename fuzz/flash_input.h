#pragma once

// How a fuzzer's bytes become a full-flash file. Shared by the target and the seed generator so that the
// seeds speak the same layout the target reads.
//
//   byte 0      flags: bit 0 short file (the rest of the input is the whole file), bit 1 S35 base image,
//               bit 2 truncate the result to the length that follows
//   bytes 1-3   (only with bit 2) the length, 24-bit little-endian, taken modulo the image size + 1
//   then        patches, each [region][offset lo][offset hi][count][count bytes], laid over the base image;
//               a patch that runs past its region is clipped there, so a patch never lands elsewhere
//
// The regions are the places a dump's reader trusts: the checksum's page (block table, version byte,
// model byte, first excluded pair), the picture table of the base model, and the stored checksum.

#include "flash/crc_pass.h"
#include "flash/demo_flash.h"
#include "flash/picture_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace x35::fuzz {

enum FlashInputFlags : uint8_t {
    kShortFile = 1,
    kS35Base = 2,
    kTruncate = 4,
};

enum FlashRegion : uint8_t {
    kCrcPage = 0,
    kPictureTable = 1,
    kStoredCrc = 2,
    kRegionCount = 3,
};

struct RegionSpan {
    uint64_t first;
    uint64_t size;
};

inline RegionSpan regionSpan(uint8_t region, PhoneModel model) {
    switch (region % kRegionCount) {
    case kCrcPage:
        return {kCrcTableOffset, kCrcTablePageEnd - kCrcTableOffset};
    case kPictureTable: {
        const PictureTableLocation where = pictureTableLocation(model);
        return {where.first, uint64_t{where.last} - where.first + 1};
    }
    default:
        return {kStoredCrcOffset, 4};
    }
}

struct FlashPatch {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// What an input asks for: either a short file of its own bytes, or the demo image of a model with
// patches laid over it and then cut to a length.
struct FlashEdit {
    bool shortFile = false;
    std::vector<uint8_t> shortBytes;
    PhoneModel model = PhoneModel::C3I;
    uint64_t length = 0;
    std::vector<FlashPatch> patches;
};

inline FlashEdit parseFlashInput(const uint8_t* data, size_t size, uint64_t imageSize) {
    FlashEdit edit;
    edit.length = imageSize;
    if (size == 0)
        return edit;
    const uint8_t flags = data[0];
    ++data;
    --size;
    if (flags & kShortFile) {
        edit.shortFile = true;
        edit.shortBytes.assign(data, data + size);
        return edit;
    }
    edit.model = (flags & kS35Base) ? PhoneModel::S35 : PhoneModel::C3I;
    if ((flags & kTruncate) && size >= 3) {
        edit.length = (data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16)) % (imageSize + 1);
        data += 3;
        size -= 3;
    }
    while (size >= 4) {
        const RegionSpan span = regionSpan(data[0], edit.model);
        const uint64_t offset = (data[1] | (uint32_t{data[2]} << 8)) % span.size;
        const size_t count = std::min<size_t>(data[3], size - 4);
        const size_t fits = std::min<uint64_t>(count, span.size - offset);
        edit.patches.push_back({span.first + offset, {data + 4, data + 4 + fits}});
        data += 4 + count;
        size -= 4 + count;
    }
    return edit;
}

// An 8-byte block table entry.
inline std::vector<uint8_t> blockEntry(uint32_t start, uint32_t end) {
    return {static_cast<uint8_t>(start),       static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start >> 16), static_cast<uint8_t>(start >> 24),
            static_cast<uint8_t>(end),         static_cast<uint8_t>(end >> 8),
            static_cast<uint8_t>(end >> 16),   static_cast<uint8_t>(end >> 24)};
}

inline std::vector<uint8_t> blockTable(const std::vector<std::pair<uint32_t, uint32_t>>& blocks,
                                       bool terminated = true) {
    std::vector<uint8_t> bytes;
    for (const auto& [start, end] : blocks) {
        const std::vector<uint8_t> entry = blockEntry(start, end);
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    if (terminated)
        bytes.insert(bytes.end(), 8, 0xFF);
    return bytes;
}

// The table of the fuzz targets' base images: a page that crosses nothing, both excluded pairs and both
// models' picture tables, each covered once.
inline std::vector<uint8_t> quickBlockTable() {
    return blockTable({{0x000000, 0x004000},
                       {0x07FFFC, 0x080000},
                       {0x354000, 0x356000},
                       {0x35C000, 0x35E000},
                       {0x36FFFC, 0x370000}});
}

// The encoder the seed generator uses.
struct FlashInput {
    uint8_t flags = 0;
    uint32_t truncateTo = 0;
    std::vector<uint8_t> bytes;

    FlashInput& patch(uint8_t region, uint16_t offset, const std::vector<uint8_t>& with) {
        for (size_t done = 0; done < with.size();) {
            const size_t count = std::min<size_t>(255, with.size() - done);
            const uint16_t at = static_cast<uint16_t>(offset + done);
            bytes.insert(bytes.end(), {region, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                                       static_cast<uint8_t>(count)});
            bytes.insert(bytes.end(), with.begin() + static_cast<std::ptrdiff_t>(done),
                         with.begin() + static_cast<std::ptrdiff_t>(done + count));
            done += count;
        }
        return *this;
    }

    std::vector<uint8_t> encode() const {
        std::vector<uint8_t> out{flags};
        if (flags & kTruncate)
            out.insert(out.end(), {static_cast<uint8_t>(truncateTo), static_cast<uint8_t>(truncateTo >> 8),
                                   static_cast<uint8_t>(truncateTo >> 16)});
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }
};

} // namespace x35::fuzz
