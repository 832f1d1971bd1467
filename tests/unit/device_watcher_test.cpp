#include "links/DeviceWatcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace
{

// No event is injected: the watcher takes udev's own messages (checked for a root sender and
// udev's header) straight from libudev, with no seam between, and a test may neither plug a
// device in nor speak as udev on a shared machine.
TEST(DeviceWatcher, StartsOrFailsCleanlyAndNeverBlocks)
{
    CDeviceWatcher watcher;
    EXPECT_EQ(watcher.Fd(), -1);
    int removals = 0;
    watcher.Drain([&](const std::string&) { ++removals; }); // not started: nothing happens

    if (watcher.Start())
    {
        ASSERT_GE(watcher.Fd(), 0);
        EXPECT_NE(fcntl(watcher.Fd(), F_GETFL) & O_NONBLOCK, 0); // what keeps Drain from blocking
        EXPECT_TRUE(watcher.Start());                            // a second Start keeps the running monitor
    }
    else
    {
        EXPECT_EQ(watcher.Fd(), -1);
    }
    // Whatever hidraw events this machine may have, Drain returns with nothing waiting.
    watcher.Drain(
        [&](const std::string& node)
        {
            ++removals;
            EXPECT_EQ(node.rfind("/dev/", 0), 0u) << node;
        });
    watcher.Drain({});

    watcher.Stop();
    EXPECT_EQ(watcher.Fd(), -1);
    watcher.Stop();
}

} // namespace
