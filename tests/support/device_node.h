#pragma once

#include <string>

namespace x35::test {

class TempDir;

// The devices a test hands to the program as an output, as the kernel numbers them (major 1).
enum class Device { Null = 3, Zero = 5, Full = 7 };

// A character device node of the test's own: the device it stands for, made with mknod in the test's
// folder. A test writes into this one instead of /dev/null, /dev/zero or /dev/full, so that a fault in
// the file layer that replaced its output replaces a node of the test's and never the machine's device.
struct DeviceNode {
    std::string path; // empty when no node could be made here
    std::string why;  // then why not, for the test to skip with: GTEST_SKIP() << node.why
    explicit operator bool() const { return !path.empty(); }
};

// Makes the node as dir/name (the device's own name when name is empty) and proves it opens for writing
// and is that device. Needs root (CAP_MKNOD) and a folder on a file system not mounted nodev.
DeviceNode makeDeviceNode(const TempDir& dir, Device device, const std::string& name = {});

// Whether path is still that device, not a file that took its name.
bool isDevice(const std::string& path, Device device);

} // namespace x35::test
