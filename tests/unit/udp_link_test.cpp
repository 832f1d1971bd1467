// The engine's worker thread drives the links, so they are checked under ThreadSanitizer too.
#include "links/UdpLink.h"
#include "support/ClosedLinkContract.h"
#include "support/MessageCapture.h"
#include "support/NamedCases.h"
#include "support/PeerSocket.h"
#include "support/Readable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

class UdpLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_peer.Bound());
        ASSERT_TRUE(m_link.Open());
        ASSERT_TRUE(m_link.IsOpen());
    }

    // The link's own address, learnt from a first datagram (the system binds it on send).
    sockaddr_in Handshake()
    {
        const uint8_t hello = 0x01;
        EXPECT_TRUE(m_link.Write(&hello, 1));
        sockaddr_in linkAddress{};
        EXPECT_EQ(m_peer.Receive(&linkAddress), Bytes{hello});
        return linkAddress;
    }

    // The first datagram the link hands on within a bounded number of reads.
    Bytes FirstDelivered(int32_t size = 245)
    {
        uint8_t buffer[256];
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            uint16_t n = m_link.Read(buffer, size, OWN_READ_WAIT);
            if (n > 0)
                return Bytes(buffer, buffer + n);
        }
        return {};
    }

    CMessageCapture m_messages;
    CPeerSocket m_peer;
    CUdpLink m_link{LinkSettings::Udp(m_peer.Port(), htonl(INADDR_LOOPBACK))};
};

TEST_F(UdpLinkTest, EachWriteIsOneDatagramToThePeer)
{
    const std::vector<Bytes> frames = {Pattern(1, 7), Pattern(12, 1), Pattern(64, 9), Pattern(1000, 4)};
    for (const Bytes& frame : frames)
        EXPECT_TRUE(m_link.Write(frame.data(), static_cast<int32_t>(frame.size())));
    for (const Bytes& frame : frames)
        EXPECT_EQ(m_peer.Receive(), frame); // neither split nor joined
    EXPECT_TRUE(m_messages.Messages().empty());
}

TEST_F(UdpLinkTest, ReadTakesOneDatagramFromThePeer)
{
    const sockaddr_in linkAddress = Handshake();
    const Bytes first = Pattern(12, 0x40);
    const Bytes second = Pattern(3, 0x90);
    m_peer.SendTo(linkAddress, first);
    m_peer.SendTo(linkAddress, second);
    EXPECT_EQ(FirstDelivered(), first);
    EXPECT_EQ(FirstDelivered(), second);
}

TEST_F(UdpLinkTest, DatagramLongerThanSizeIsLostWhole)
{
    const sockaddr_in linkAddress = Handshake();
    m_peer.SendTo(linkAddress, Pattern(300, 0x11));
    m_peer.SendTo(linkAddress, Pattern(245, 0x22)); // exactly size still fits
    const Bytes good = Pattern(5, 0x33);
    m_peer.SendTo(linkAddress, good);
    EXPECT_EQ(FirstDelivered(), Pattern(245, 0x22));
    EXPECT_EQ(FirstDelivered(), good);
}

TEST_F(UdpLinkTest, ReadOfSizeZeroLeavesTheDatagramWaiting)
{
    const sockaddr_in linkAddress = Handshake();
    const Bytes answer = Pattern(8, 0x55);
    m_peer.SendTo(linkAddress, answer);
    uint8_t buffer[16];
    EXPECT_EQ(m_link.Read(buffer, 0, OWN_READ_WAIT), 0);
    EXPECT_EQ(m_link.Read(buffer, -1, OWN_READ_WAIT), 0);
    EXPECT_EQ(FirstDelivered(), answer);
}

// Datagrams from any address but the configured one never reach the decoder (any source port
// of that address may answer: engine_wait_test).
struct StrangerCase
{
    const char* name;
    const char* address; // loopback address the stranger sends from
    bool peerPort;       // the stranger uses the peer's port number
};

class UdpLinkStrangerTest : public UdpLinkTest, public ::testing::WithParamInterface<StrangerCase>
{
};

TEST_P(UdpLinkStrangerTest, IsDiscarded)
{
    const StrangerCase& c = GetParam();
    const sockaddr_in linkAddress = Handshake();
    CPeerSocket stranger(c.address, c.peerPort ? m_peer.Port() : 0);
    ASSERT_TRUE(stranger.Bound());
    stranger.SendTo(linkAddress, Pattern(12, 0xA0));
    const Bytes good = Pattern(12, 0x0B);
    m_peer.SendTo(linkAddress, good);
    EXPECT_EQ(FirstDelivered(), good);
}

INSTANTIATE_TEST_SUITE_P(Senders, UdpLinkStrangerTest,
                         ::testing::Values(StrangerCase{"OtherAddressSamePort", "127.0.0.2", true}),
                         CaseName);

TEST_F(UdpLinkTest, ReadWithNothingArrivingGivesZero)
{
    uint8_t buffer[256];
    EXPECT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 0); // nothing sent yet, so no local port either
    Handshake();
    EXPECT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 0);
}

struct ReadWaitCase
{
    const char* name;
    int whileNothingCame; // the wait of a read before the datagram is sent
    int onceSent;         // and after
};

class UdpLinkReadWaitTest : public UdpLinkTest, public ::testing::WithParamInterface<ReadWaitCase>
{
};

// A read without a wait takes only what has arrived; one with a wait of the caller's own ends
// with the datagram that is there, or with nothing. Either way the wait handle shows it first.
TEST_P(UdpLinkReadWaitTest, TakesTheDatagramThatCameAndNothingElse)
{
    const ReadWaitCase& c = GetParam();
    const sockaddr_in linkAddress = Handshake();
    uint8_t buffer[256];
    EXPECT_EQ(m_link.Read(buffer, 245, c.whileNothingCame), 0);
    const Bytes answer = Pattern(6, 0x21);
    m_peer.SendTo(linkAddress, answer);
    ASSERT_TRUE(PollsReadable(m_link.WaitHandle()));
    ASSERT_EQ(m_link.Read(buffer, 245, c.onceSent), answer.size());
    EXPECT_EQ(Bytes(buffer, buffer + answer.size()), answer);
    EXPECT_EQ(m_link.Read(buffer, 245, c.whileNothingCame), 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, UdpLinkReadWaitTest,
                         ::testing::Values(ReadWaitCase{"WithoutAWait", 0, 0},
                                           ReadWaitCase{"Bounded", 20, 5000}),
                         CaseName);

TEST_F(UdpLinkTest, ReopenKeepsSendingToThePeer)
{
    ASSERT_TRUE(m_link.Open()); // the socket held so far goes first
    const Bytes frame = Pattern(4, 0x77);
    EXPECT_TRUE(m_link.Write(frame.data(), 4));
    EXPECT_EQ(m_peer.Receive(), frame);
}

TEST(UdpLinkOpenFailure, NoSocketTellsTheOperator)
{
    CMessageCapture messages;
    CUdpLink link(LinkSettings::Udp(6234, htonl(INADDR_LOOPBACK)));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 0; // no descriptor can be made
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool result = link.Open();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_FALSE(result);
    EXPECT_EQ(link.OpenFailure(), "Socket creation failed!");
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.LastErrno(), EMFILE);
    const auto shown = messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Socket creation failed!");
    EXPECT_EQ(shown[0].caption, "Socket Error");
    EXPECT_EQ(shown[0].icon, MessageIcon::Error);
}

class CUdpBench
{
public:
    bool Ready() const { return m_peer.Bound(); }
    IByteLink& Link() { return m_link; }
    void Quiet() {}
    // A link without a socket has no address a datagram could go to.
    void DeviceSays() {}
    bool DeviceHeardNothing() const { return !m_peer.Pending(); }

private:
    CPeerSocket m_peer;
    CUdpLink m_link{LinkSettings::Udp(m_peer.Port(), htonl(INADDR_LOOPBACK))};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Udp, ClosedLinkTest, CUdpBench);

} // namespace
