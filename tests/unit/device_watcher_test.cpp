#include "links/DeviceWatcher.h"
#include "support/NamedCases.h"
#include "support/Readable.h"

#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace
{

using Nodes = std::vector<std::string>;

// Events as a test announces them: a pipe that holds one byte per waiting event, so the
// descriptor is readable exactly while events wait, as udev's monitor socket is.
class CScriptedEvents final : public IDeviceEvents
{
public:
    explicit CScriptedEvents(bool* destroyed = nullptr) : m_destroyed(destroyed)
    {
        if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            m_pipe[0] = m_pipe[1] = -1;
    }
    CScriptedEvents(const CScriptedEvents&) = delete;
    CScriptedEvents& operator=(const CScriptedEvents&) = delete;
    ~CScriptedEvents() override
    {
        for (const int fd : m_pipe)
            if (fd >= 0)
                ::close(fd);
        if (m_destroyed != nullptr)
            *m_destroyed = true;
    }

    bool Announce(const DeviceEvent& event)
    {
        m_waiting.push_back(event);
        return ::write(m_pipe[1], "e", 1) == 1;
    }

    int Fd() const override { return m_pipe[0]; }

    bool Next(DeviceEvent& event) override
    {
        char byte = 0;
        if (::read(m_pipe[0], &byte, 1) != 1)
            return false;
        event = m_waiting.front();
        m_waiting.pop_front();
        return true;
    }

private:
    int m_pipe[2] = {-1, -1};
    std::deque<DeviceEvent> m_waiting;
    bool* m_destroyed;
};

bool ReadableNow(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

struct DrainCase
{
    const char* name;
    std::vector<DeviceEvent> events;
    bool withAdded; // Drain is given an onAdded
    Nodes removed;
    Nodes added;
};

class DeviceWatcherDrainTest : public ::testing::TestWithParam<DrainCase>
{
};

// Only removals and additions that name a node reach the callbacks, in the order announced.
TEST_P(DeviceWatcherDrainTest, ReportsRemovalsAndAdditionsOfNodes)
{
    const DrainCase& c = GetParam();
    auto source = std::make_unique<CScriptedEvents>();
    CScriptedEvents& events = *source;
    CDeviceWatcher watcher;
    ASSERT_TRUE(watcher.Start(std::move(source)));
    for (const DeviceEvent& event : c.events)
        ASSERT_TRUE(events.Announce(event));

    Nodes removed;
    Nodes added;
    const auto onAdded = [&added](const std::string& node) { added.push_back(node); };
    watcher.Drain([&removed](const std::string& node) { removed.push_back(node); },
                  c.withAdded ? std::function<void(const std::string&)>(onAdded) : nullptr);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(added, c.added);
}

INSTANTIATE_TEST_SUITE_P(
    Events, DeviceWatcherDrainTest,
    ::testing::Values(DrainCase{"Removal", {{"remove", "/dev/hidraw3"}}, true, {"/dev/hidraw3"}, {}},
                      DrainCase{"Addition", {{"add", "/dev/hidraw4"}}, true, {}, {"/dev/hidraw4"}},
                      DrainCase{"OtherActions",
                                {{"change", "/dev/hidraw3"}, {"bind", "/dev/hidraw3"}, {"", "/dev/hidraw3"}},
                                true,
                                {},
                                {}},
                      DrainCase{"WithoutNode", {{"remove", ""}, {"add", ""}}, true, {}, {}},
                      DrainCase{"InOrder",
                                {{"add", "/dev/hidraw1"},
                                 {"remove", "/dev/hidraw2"},
                                 {"change", "/dev/hidraw1"},
                                 {"remove", "/dev/hidraw1"}},
                                true,
                                {"/dev/hidraw2", "/dev/hidraw1"},
                                {"/dev/hidraw1"}},
                      DrainCase{"AdditionsUnasked",
                                {{"add", "/dev/hidraw1"}, {"remove", "/dev/hidraw1"}},
                                false,
                                {"/dev/hidraw1"},
                                {}}),
    CaseName);

// The descriptor is what the window's notifier and the command line's wait sleep on: readable
// while an event waits, quiet once Drain has taken them all.
TEST(DeviceWatcher, DescriptorIsReadableUntilDrained)
{
    auto source = std::make_unique<CScriptedEvents>();
    CScriptedEvents& events = *source;
    CDeviceWatcher watcher;
    ASSERT_TRUE(watcher.Start(std::move(source)));
    ASSERT_GE(watcher.Fd(), 0);
    EXPECT_FALSE(ReadableNow(watcher.Fd()));

    ASSERT_TRUE(events.Announce({"remove", "/dev/hidraw0"}));
    ASSERT_TRUE(events.Announce({"remove", "/dev/hidraw1"}));
    ASSERT_TRUE(PollsReadable(watcher.Fd()));
    watcher.Await(5000);
    Nodes removed;
    watcher.Drain([&removed](const std::string& node) { removed.push_back(node); });
    EXPECT_EQ(removed, (Nodes{"/dev/hidraw0", "/dev/hidraw1"}));
    EXPECT_FALSE(ReadableNow(watcher.Fd()));

    watcher.Drain([&removed](const std::string& node) { removed.push_back(node); });
    EXPECT_EQ(removed.size(), 2u); // nothing waits, and Drain did not block
}

TEST(DeviceWatcher, StartKeepsAndStopReleasesTheSource)
{
    bool destroyed = false;
    auto source = std::make_unique<CScriptedEvents>(&destroyed);
    const int fd = source->Fd();
    CDeviceWatcher watcher;
    ASSERT_TRUE(watcher.Start(std::move(source)));
    EXPECT_TRUE(watcher.Start()); // watching already: the system's events do not replace these
    EXPECT_EQ(watcher.Fd(), fd);
    EXPECT_FALSE(destroyed);

    watcher.Stop();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(watcher.Fd(), -1);
    int reported = 0;
    watcher.Drain([&reported](const std::string&) { ++reported; },
                  [&reported](const std::string&) { ++reported; });
    EXPECT_EQ(reported, 0);
    EXPECT_FALSE(watcher.Start(nullptr));
    EXPECT_EQ(watcher.Fd(), -1);
}

// The system's events: udev's own messages (from a root sender, with udev's header), which a
// test can neither make by plugging a device in nor send as udev on a shared machine. What it
// can see: the watcher starts or fails cleanly, and never blocks.
TEST(DeviceWatcher, SystemEventsStartOrFailCleanlyAndNeverBlock)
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
