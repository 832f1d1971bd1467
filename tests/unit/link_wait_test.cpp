// What the worker's wait makes of a link: a handle to sleep on, reads that are the wait, or
// neither (looked at again shortly). The waits here are a few milliseconds at most.
#include "links/LinkWait.h"
#include "support/EngineFakes.h"
#include "support/NamedCases.h"
#include "support/ReadyHandle.h"

#include <gtest/gtest.h>

namespace
{

// A link as the wait sees it: open or not, a handle or not, waiting in its reads or not.
class CShapeLink : public CFakeByteLink
{
public:
    CShapeLink(bool open, LinkWaitHandle handle, bool waitsInRead, LinkGone gone)
        : m_handle(handle), m_waitsInRead(waitsInRead), m_gone(gone)
    {
        if (!open)
            Close();
    }
    LinkWaitHandle WaitHandle() const override { return m_handle; }
    bool WaitsInRead() const override { return m_waitsInRead; }
    int ReadWaitMs() const override { return 100; }
    LinkGone Gone() const override { return m_gone; }

private:
    LinkWaitHandle m_handle;
    bool m_waitsInRead;
    LinkGone m_gone;
};

class LinkWaitTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(m_ready.Handle(), NO_WAIT_HANDLE); }

    CLinkWait m_wait;
    CReadyHandle m_ready;
};

struct WatchCase
{
    const char* name;
    bool open;
    bool handle;
    bool waitsInRead;
    bool watched;
};

class LinkWatchTest : public LinkWaitTest, public ::testing::WithParamInterface<WatchCase>
{
};

// Only an open link that gives nothing to wait on and does not wait in its reads makes the
// worker look again every millisecond; a closed one has nothing to deliver.
TEST_P(LinkWatchTest, AnOpenLinkWithNothingToWaitOnIsNotWatched)
{
    const WatchCase& c = GetParam();
    const CShapeLink link(c.open, c.handle ? m_ready.Handle() : NO_WAIT_HANDLE, c.waitsInRead, LinkGone::No);
    EXPECT_EQ(m_wait.Watches(&link), c.watched);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkWatchTest,
                         ::testing::Values(WatchCase{"OpenWithAHandle", true, true, false, true},
                                           WatchCase{"OpenWaitingInReads", true, false, true, true},
                                           WatchCase{"OpenWithNothing", true, false, false, false},
                                           WatchCase{"ClosedWithNothing", false, false, false, true}),
                         CaseName);

TEST_F(LinkWaitTest, NoLinkIsWatchedAndWaitedOnTheWakeUpAlone)
{
    EXPECT_TRUE(m_wait.Watches(nullptr));
    EXPECT_EQ(m_wait.Wait(nullptr, 2), 0);
}

struct SliceCase
{
    const char* name;
    bool open;
    LinkGone gone;
    int workMs;
    int readWaitMs; // what the next read may wait; 0 when the wait itself slept
};

class LinkSliceTest : public LinkWaitTest, public ::testing::WithParamInterface<SliceCase>
{
};

// A link that waits in its reads is not slept on: idle, its reads are short slices so that a
// new command goes out soon; waiting for an answer, they last up to the deadline and at most the
// link's own read wait. Once its device is gone, or closed, there is nothing to read for.
TEST_P(LinkSliceTest, ReadsOfALinkThatWaitsInThemAreTheWait)
{
    const SliceCase& c = GetParam();
    CShapeLink link(c.open, NO_WAIT_HANDLE, true, c.gone);
    EXPECT_EQ(m_wait.Wait(&link, c.workMs), c.readWaitMs);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkSliceTest,
                         ::testing::Values(SliceCase{"Idle", true, LinkGone::No, -1, 20},
                                           SliceCase{"DeadlineWithinTheReadWait", true, LinkGone::No, 30, 30},
                                           SliceCase{"DeadlineBeyondTheReadWait", true, LinkGone::No, 500,
                                                     100},
                                           SliceCase{"WorkNow", true, LinkGone::No, 0, 0},
                                           SliceCase{"DeviceRemoved", true, LinkGone::Removed, 2, 0},
                                           SliceCase{"Closed", false, LinkGone::No, 2, 0}),
                         CaseName);

TEST_F(LinkWaitTest, AWakeUpIsTakenOnce)
{
    EXPECT_FALSE(m_wait.TakeWake());
    m_wait.Wake();
    m_wait.Wake();
    EXPECT_TRUE(m_wait.TakeWake());
    EXPECT_FALSE(m_wait.TakeWake());
}

// An unbounded wait on a link with a handle ends when bytes arrive there, and with a wake-up.
TEST_F(LinkWaitTest, UnboundedWaitEndsWithBytesOnTheHandleOrAWakeUp)
{
    CShapeLink link(true, m_ready.Handle(), false, LinkGone::No);
    ASSERT_TRUE(m_ready.Raise());
    EXPECT_EQ(m_wait.Wait(&link, -1), 0);

    ASSERT_TRUE(m_ready.Lower());
    m_wait.Wake();
    EXPECT_EQ(m_wait.Wait(&link, -1), 0);
    EXPECT_FALSE(m_wait.TakeWake()) << "the wait took the wake-up it ended with";
}

} // namespace
