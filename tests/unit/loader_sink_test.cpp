#include "protocol/LoaderSink.h"

#include <gtest/gtest.h>

// Narrowing a failed verify drops stale answers before each request; a device that went away
// meanwhile must still be heard of, or the next wait only times out.
TEST(LoaderEventQueueTest, DroppingAnswersKeepsALostDevice)
{
    CLoaderEventQueue queue;
    LoaderResponse late;
    late.code = 4;
    queue.PostLoaderResponse(late);
    queue.PostDeviceLost("/dev/hidraw3");
    queue.PostLoaderNoResponse(4);

    queue.DropAnswers();

    const std::optional<LoaderEvent> event = queue.TryPop();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, LoaderEvent::Kind::DeviceLost);
    EXPECT_EQ(event->devicePath, "/dev/hidraw3");
    EXPECT_FALSE(queue.TryPop().has_value());
}
