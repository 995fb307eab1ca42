#pragma once

// What the preloaded disks share: which file a descriptor is, by the end of its path. Header only, for
// shims that are modules of their own and link nothing of ours.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace x35::shim {

inline bool isTheFile(int fd, const std::string& tail) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    const std::string name(path, static_cast<size_t>(n));
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace x35::shim
