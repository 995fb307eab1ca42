/*
 * Makes a character device node in a test's folder and tries it out before handing it over. What
 * stops it, such as a nodev mount, missing rights or a refused open, comes back as an empty path
 * with a reason, so that the caller can skip. isDevice is both the last check here and a check a
 * test can repeat later on the path.
 */
#include "tests/support/device_node.h"

#include "tests/support/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace x35::test {

namespace {

dev_t numberOf(Device device) {
    // The enumerator's value is the minor number: Device::Full gives major 1, minor 7.
    return makedev(1, static_cast<unsigned>(device));
}

std::string nameOf(Device device) {
    switch (device) {
    case Device::Null:
        return "null";
    case Device::Zero:
        return "zero";
    case Device::Full:
        return "full";
    }
    return "device";
}

} // namespace

DeviceNode makeDeviceNode(const TempDir& dir, Device device, const std::string& name) {
    const std::string path = dir.file(name.empty() ? nameOf(device) : name);
    const std::string what = "a " + nameOf(device) + " device node of the test's own";
    struct statvfs fs {};
    if (::statvfs(dir.path().c_str(), &fs) == 0 && (fs.f_flag & ST_NODEV) != 0)
        return {{}, what + " cannot be used: " + dir.path() + " is on a file system mounted nodev"};
    if (::mknod(path.c_str(), S_IFCHR | 0666, numberOf(device)) != 0) {
        // Copied first, since the calls that build the message may change errno.
        const int error = errno;
        return {{},
                what + " cannot be made" + (error == EPERM && ::geteuid() != 0 ? " without root" : "") + ": " +
                    std::strerror(error)};
    }
    ::chmod(path.c_str(), 0666); // past the umask: the unprivileged child of runAsNobody writes into it too
    // A container may let the node be made yet refuse to open it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return {{}, what + " was made but does not open: " + std::strerror(error)};
    }
    ::close(fd);
    if (!isDevice(path, device))
        return {{}, what + " was made but is not that device"};
    return {path, {}};
}

bool isDevice(const std::string& path, Device device) {
    // lstat does not follow links, so a symbolic link to the real device does not count.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == numberOf(device);
}

} // namespace x35::test
