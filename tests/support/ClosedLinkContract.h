#pragma once
// A link that is not open, whether never opened or closed, sends and reads nothing, has nothing
// to wait on and leaves its device alone: the same contract for every kind of link. Each link's
// test file instantiates it with a bench that holds the link and what plays its device:
// DeviceSays gives the link something to read, so a read that took it would show;
// DeviceHeardNothing looks at what reached the device since the link was made or closed.
#include "links/ByteLink.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cstdint>

template <class Bench> class ClosedLinkTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_bench.Ready()); }

    void ExpectNothingSentOrRead()
    {
        IByteLink& link = m_bench.Link();
        m_bench.DeviceSays();
        const uint8_t byte = 0x42;
        uint8_t buffer[256];
        EXPECT_FALSE(link.IsOpen());
        EXPECT_FALSE(link.Write(&byte, 1));
        EXPECT_EQ(link.Read(buffer, 245, OWN_READ_WAIT), 0);
        EXPECT_EQ(link.Read(buffer, 245, 0), 0);
        EXPECT_EQ(link.WaitHandle(), NO_WAIT_HANDLE);
        EXPECT_FALSE(link.Close()); // nothing held, nothing released
        EXPECT_FALSE(link.IsOpen());
        EXPECT_TRUE(m_bench.DeviceHeardNothing());
    }

    CMessageCapture m_messages;
    Bench m_bench;
};

TYPED_TEST_SUITE_P(ClosedLinkTest);

TYPED_TEST_P(ClosedLinkTest, NeverOpenedSendsAndReadsNothing)
{
    this->ExpectNothingSentOrRead();
}

TYPED_TEST_P(ClosedLinkTest, ClosedSendsAndReadsNothingAndClosesOnce)
{
    IByteLink& link = this->m_bench.Link();
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.IsOpen());
    EXPECT_TRUE(link.Close());
    this->m_bench.Quiet();
    this->ExpectNothingSentOrRead();
}

REGISTER_TYPED_TEST_SUITE_P(ClosedLinkTest, NeverOpenedSendsAndReadsNothing,
                            ClosedSendsAndReadsNothingAndClosesOnce);
