// The test's own device nodes are the devices they stand for: a null node takes every byte, a full one
// refuses them as a full disk would, a zero one reads as zeros.

#include "tests/support/device_node.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace x35 {
namespace {

using test::Device;
using test::TempDir;

TEST(DeviceNode, EachNodeActsAsItsDevice) {
    TempDir dir;
    const struct {
        Device device;
        int writeErrno; // 0: the write takes every byte
    } cases[] = {{Device::Null, 0}, {Device::Zero, 0}, {Device::Full, ENOSPC}};
    for (const auto& c : cases) {
        const test::DeviceNode node = test::makeDeviceNode(dir, c.device);
        if (!node)
            GTEST_SKIP() << node.why;
        SCOPED_TRACE(node.path);
        EXPECT_EQ(node.path.rfind(dir.path() + "/", 0), 0u) << "the node is not in the test's folder";
        EXPECT_TRUE(test::isDevice(node.path, c.device));
        const int fd = ::open(node.path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const char bytes[4] = {'a', 'b', 'c', 'd'};
        const ssize_t wrote = ::write(fd, bytes, sizeof bytes);
        const int error = errno;
        if (c.writeErrno == 0) {
            EXPECT_EQ(wrote, 4);
        } else {
            EXPECT_EQ(wrote, -1);
            EXPECT_EQ(error, c.writeErrno);
        }
        char read[4] = {1, 1, 1, 1};
        EXPECT_EQ(::read(fd, read, sizeof read), c.device == Device::Null ? 0 : 4);
        if (c.device != Device::Null) {
            EXPECT_EQ(read[0] | read[1] | read[2] | read[3], 0);
        }
        ::close(fd);
    }
    // A file that took a node's name is no device.
    test::writeText(dir.file("plain"), "x");
    EXPECT_FALSE(test::isDevice(dir.file("plain"), Device::Null));
    EXPECT_FALSE(test::isDevice(dir.file("missing"), Device::Null));
}

} // namespace
} // namespace x35
