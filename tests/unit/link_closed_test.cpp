// A link that is not open, whether never opened or closed, sends and reads nothing, has nothing
// to wait on and leaves its device alone: the same contract for every kind of link.
#include "links/HidLink.h"
#include "support/MessageCapture.h"
#include "support/ScriptedHidBackend.h"

#ifndef _WIN32
#include "harness/SimProcess.h"
#include "links/SerialLink.h"
#include "links/UdpLink.h"
#include "support/PeerSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace
{

// Each bench holds a link and what plays its device. DeviceSays gives the link something to
// read, so a read that took it would show; DeviceHeardNothing looks at what reached the device
// since the link was made or closed.
class CHidBench
{
public:
    CHidBench() { m_backend.AddDevice("/dev/hidraw0", 0x04D8, 0xF7A8); }
    bool Ready() const { return true; }
    IByteLink& Link() { return m_link; }
    void Quiet() { m_backend.calls = 0; }
    void DeviceSays() { m_backend.reads = {{3, Bytes{0x01, 0x02, 0x03}}}; }
    bool DeviceHeardNothing() const { return m_backend.calls == 0; }

private:
    CScriptedHidBackend m_backend;
    CHidLink m_link{LinkSettings::Usb(0x4D8, 0xF7A8), &m_backend};
};

#ifndef _WIN32
// The bench holds the terminal's other end open too, so the device stays while the link closes.
class CSerialBench
{
public:
    CSerialBench() : m_slave(::open(m_terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~CSerialBench()
    {
        if (m_slave >= 0)
            ::close(m_slave);
    }
    CSerialBench(const CSerialBench&) = delete;
    CSerialBench& operator=(const CSerialBench&) = delete;

    bool Ready() const { return m_terminal.Master() >= 0 && m_slave >= 0; }
    IByteLink& Link() { return m_link; }
    void Quiet() {}
    void DeviceSays()
    {
        const Bytes said(10, 0x5A);
        EXPECT_EQ(::write(m_terminal.Master(), said.data(), said.size()), static_cast<ssize_t>(said.size()));
    }
    bool DeviceHeardNothing() const
    {
        pollfd entry{m_terminal.Master(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }

private:
    CPseudoTerminal m_terminal;
    int m_slave;
    CSerialLink m_link{LinkSettings::Serial(m_terminal.SlavePath(), 4)};
};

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
#endif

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

#ifdef _WIN32
using Benches = ::testing::Types<CHidBench>;
#else
using Benches = ::testing::Types<CHidBench, CSerialBench, CUdpBench>;
#endif
TYPED_TEST_SUITE(ClosedLinkTest, Benches);

TYPED_TEST(ClosedLinkTest, NeverOpenedSendsAndReadsNothing)
{
    this->ExpectNothingSentOrRead();
}

TYPED_TEST(ClosedLinkTest, ClosedSendsAndReadsNothingAndClosesOnce)
{
    IByteLink& link = this->m_bench.Link();
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.IsOpen());
    EXPECT_TRUE(link.Close());
    this->m_bench.Quiet();
    this->ExpectNothingSentOrRead();
}

} // namespace
