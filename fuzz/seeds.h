/*
 * Pairs a name with its bytes and lists such pairs.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace x35::fuzz {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};
using SeedList = std::vector<Seed>;

} // namespace x35::fuzz
