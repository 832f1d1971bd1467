// The engine's worker thread drives the links, so they are checked under ThreadSanitizer too.
#include "harness/SimProcess.h"
#include "links/SerialLink.h"
#include "support/ClosedLinkContract.h"
#include "support/MessageCapture.h"
#include "support/Readable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// A pseudo-terminal pair: the link opens the slave path, the test plays the device on the
// master and keeps a slave descriptor of its own to set and inspect the line settings.
class CPty
{
public:
    // A failure on the way leaves m_slave at -1, so Ready() is false and the destructor closes
    // only what was opened. O_NOCTTY keeps the terminal from becoming the test process's
    // controlling terminal.
    CPty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_slavePath = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~CPty()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    // A copy would close the same descriptors a second time.
    CPty(const CPty&) = delete;
    CPty& operator=(const CPty&) = delete;

    bool Ready() const { return m_master >= 0 && m_slave >= 0; }
    const char* Path() const { return m_slavePath.c_str(); }

    // Line settings belong to the terminal and not to one descriptor, so this reads what the link
    // set through its own. If the call fails, all fields are zero.
    termios Settings() const
    {
        termios t{};
        ::tcgetattr(m_slave, &t);
        return t;
    }
    // TCSANOW takes effect at once and keeps input that is already queued.
    void Apply(const termios& t) { ::tcsetattr(m_slave, TCSANOW, &t); }

    // One write may take only part of the data, so it goes on from where the last one stopped. An
    // error ends it silently; callers notice through WaitQueued or by comparing what was read.
    void DeviceSends(const Bytes& data)
    {
        size_t done = 0;
        while (done < data.size())
        {
            ssize_t n = ::write(m_master, data.data() + done, data.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }

    // Waits (bounded) until the slave side has `count` bytes queued for reading.
    bool WaitQueued(int count)
    {
        // 2000 turns with a sleep of 1 ms each, so it gives up after two seconds or somewhat more.
        for (int i = 0; i < 2000; ++i)
        {
            int queued = 0;
            // FIONREAD only counts the bytes and leaves them for the link to read. Callers have
            // the line in raw mode first, where bytes count without waiting for a line end.
            if (::ioctl(m_slave, FIONREAD, &queued) == 0 && queued >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Ends once count bytes are in, or early on silence or an error, so a short result means bytes
    // went missing. The last read may bring more than count, and such extra bytes then show in the
    // caller's comparison.
    Bytes DeviceReceives(size_t count)
    {
        Bytes got;
        uint8_t buffer[512];
        while (got.size() < count)
        {
            pollfd p{m_master, POLLIN, 0};
            // The two seconds apply to each wait, not to the whole transfer.
            if (::poll(&p, 1, 2000) <= 0)
                break;
            ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// The step of 7 is odd, so 256 bytes in a row hold every value once, and lost or swapped bytes
// show. 0x11 (XON) stands at index 2, since 2 * 7 + 3 = 17, and 0x13 (XOFF) at index 112, since
// 787 modulo 256 is 19.
Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

class SerialLinkTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.Ready()); }

    // Expects exactly one message since the capture began or was last cleared, so a test that
    // provokes several failures must clear it in between. The size check is fatal because shown[0]
    // is read next.
    void ExpectOneMessage(const char* text)
    {
        const auto shown = m_messages.Messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, text);
        EXPECT_EQ(shown[0].caption, ""); // the port boxes have neither caption nor icon
        EXPECT_EQ(shown[0].icon, MessageIcon::None);
    }

    // Opens the test's terminal at 115200 baud, the last rate of the table.
    void OpenAt115200()
    {
        ASSERT_TRUE(m_link.Open());
        ASSERT_TRUE(m_link.IsOpen());
    }

    // A read as the engine makes it finds nothing.
    void ExpectNothingToRead()
    {
        uint8_t buffer[256];
        EXPECT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 0);
    }

    CMessageCapture m_messages;
    CPty m_pty;
    // Declared after m_pty because it takes the path from it; being destroyed first, it also
    // closes its port while the terminal still exists.
    CSerialLink m_link{LinkSettings::Serial(m_pty.Path(), 4)};
};

// Settings the port had before, chosen to differ from raw 8N1 wherever they can.
termios CookedSevenE2(bool flowControl)
{
    termios t{};
    t.c_iflag = ICRNL | INPCK | ISTRIP | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    // CLOCAL is left out on purpose, so finding it set after Open() proves that the link added it.
    t.c_cflag = CS7 | PARENB | CSTOPB | CREAD;
    if (flowControl)
    {
        // Both kinds of flow control go on together, but the link is to keep only RTS/CTS and to
        // clear XON/XOFF.
        t.c_cflag |= CRTSCTS;
        t.c_iflag |= IXON | IXOFF;
    }
    ::cfsetispeed(&t, B1200);
    ::cfsetospeed(&t, B1200);
    return t;
}

struct LineCase
{
    int baudIndex;
    speed_t speed;
    bool flowControl;
};

// GoogleTest finds this by argument-dependent lookup and prints the case in words instead of as
// raw bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << "baud index " << c.baudIndex << (c.flowControl ? " with" : " without") << " RTS/CTS and XON/XOFF";
}

class SerialLineSettingsTest : public SerialLinkTest, public ::testing::WithParamInterface<LineCase>
{
};

// The old settings go in through the test's own slave descriptor before Open(), and the result is
// read back through it while the link is still open.
TEST_P(SerialLineSettingsTest, RawEightNOneAtTheRateFlowControlAsBefore)
{
    const LineCase& c = GetParam();
    m_pty.Apply(CookedSevenE2(c.flowControl));

    // A link of its own, since the rate comes from the case. The fixture's m_link stays closed and
    // does not hold the port.
    CSerialLink link(LinkSettings::Serial(m_pty.Path(), c.baudIndex));
    ASSERT_TRUE(link.Open());
    EXPECT_TRUE(m_messages.Messages().empty());

    const termios t = m_pty.Settings();
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INPCK | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.flowControl);
    // XON/XOFF would eat the 0x11 and 0x13 bytes of frames: always off.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
}

// Each rate appears at least once; the last one runs with and without flow control, so that
// difference is also seen at an unchanged rate.
INSTANTIATE_TEST_SUITE_P(Rates, SerialLineSettingsTest,
                         ::testing::Values(LineCase{0, B9600, true}, LineCase{1, B19200, false},
                                           LineCase{2, B38400, true}, LineCase{3, B57600, false},
                                           LineCase{4, B115200, true}, LineCase{4, B115200, false}));

TEST(SerialBaudTable, HoldsTheFiveRatesInOrder)
{
    const uint32_t rates[SERIAL_BAUD_COUNT] = {9600, 19200, 38400, 57600, 115200};
    for (int i = 0; i < SERIAL_BAUD_COUNT; ++i)
    {
        EXPECT_EQ(CSerialLink::BaudRate(i), rates[i]);
        EXPECT_EQ(CSerialLink::BaudIndex(rates[i]), i);
    }
    // Outside the table a rate is 0 and an index is -1, values that no entry has.
    EXPECT_EQ(CSerialLink::BaudRate(-1), 0u);
    EXPECT_EQ(CSerialLink::BaudRate(SERIAL_BAUD_COUNT), 0u);
    EXPECT_EQ(CSerialLink::BaudIndex(4800), -1);
}

TEST_F(SerialLinkTest, ReadWithNothingArrivingGivesZero)
{
    // A fatal failure inside a helper returns from the helper only; this macro makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(OpenAt115200());
    ExpectNothingToRead();
}

TEST_F(SerialLinkTest, ReadTakesAtMostSizeAndLeavesTheRest)
{
    // The port as Linux sets it up (IXON on); the pattern holds XON and XOFF bytes.
    ASSERT_NO_FATAL_FAILURE(OpenAt115200());
    const Bytes sent = Pattern(300);
    m_pty.DeviceSends(sent);
    // All 300 bytes must be queued first, or the first read could rightly give fewer than 245. The
    // second read then gets the remaining 300 - 245 = 55, and the third finds nothing.
    ASSERT_TRUE(m_pty.WaitQueued(300));

    uint8_t buffer[256];
    ASSERT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 245);
    EXPECT_EQ(Bytes(buffer, buffer + 245), Bytes(sent.begin(), sent.begin() + 245));
    ASSERT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 55);
    EXPECT_EQ(Bytes(buffer, buffer + 55), Bytes(sent.begin() + 245, sent.end()));
    EXPECT_EQ(m_link.Read(buffer, 245, OWN_READ_WAIT), 0);
}

TEST_F(SerialLinkTest, ReadWithoutAWaitTakesOnlyWhatHasArrived)
{
    ASSERT_NO_FATAL_FAILURE(OpenAt115200());
    uint8_t buffer[256];
    EXPECT_EQ(m_link.Read(buffer, 245, 0), 0);
    const Bytes bytes{0x01, 0x02, 0x42, 0x20, 0x04};
    m_pty.DeviceSends(bytes);
    Bytes received;
    // The five bytes may arrive in pieces, so they are gathered over several reads. The limit of
    // 100 turns ends the loop if reads keep giving nothing.
    for (int i = 0; i < 100 && received.size() < bytes.size(); ++i)
    {
        // A read with a wait of 0 does not wait for bytes, so the wait handle has to report them
        // first.
        ASSERT_TRUE(PollsReadable(m_link.WaitHandle()));
        const uint16_t n = m_link.Read(buffer, 245, 0);
        received.insert(received.end(), buffer, buffer + n);
    }
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(m_link.Read(buffer, 245, 0), 0);
}

TEST_F(SerialLinkTest, BytesLeftFromAnEarlierSessionAreNotReadAfterOpen)
{
    // An answer that arrived after the loader closed the port must not pass for a new answer.
    termios raw = m_pty.Settings();
    ::cfmakeraw(&raw);
    // In the terminal's default mode the bytes would be echoed and held back for a line end, so
    // the count below might not reach 40.
    m_pty.Apply(raw);
    m_pty.DeviceSends(Pattern(40));
    // Bytes still on their way during Open() could arrive after the old input was dropped and be
    // read as new.
    ASSERT_TRUE(m_pty.WaitQueued(40));
    ASSERT_NO_FATAL_FAILURE(OpenAt115200());
    ExpectNothingToRead();
}

TEST_F(SerialLinkTest, WriteSendsEveryByteUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(OpenAt115200());
    // CR and LF bytes included: raw output must not translate them.
    Bytes frame = Pattern(1000);
    // With output processing on, a line feed would go out as CR LF and make the frame longer.
    frame[0] = '\n';
    frame[1] = '\r';
    EXPECT_TRUE(m_link.Write(frame.data(), static_cast<int32_t>(frame.size())));
    // 1000 bytes do not fit the 512-byte buffer of DeviceReceives, so the frame comes back in at
    // least two reads.
    EXPECT_EQ(m_pty.DeviceReceives(frame.size()), frame);
}

TEST_F(SerialLinkTest, PortHeldElsewhereIsRefused)
{
    // The slave descriptor held by m_pty does not keep the holder from opening, so the refusal
    // below comes from the holder's own claim on the port.
    CSerialLink holder(LinkSettings::Serial(m_pty.Path(), 4));
    ASSERT_TRUE(holder.Open());

    EXPECT_FALSE(m_link.Open());
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(m_link.LastErrno(), EBUSY);
    ExpectOneMessage("Not able to open com port!");
    EXPECT_EQ(m_link.OpenFailure(), "Not able to open com port!");
    EXPECT_TRUE(holder.IsOpen());

    holder.Close();
    // Drops the refusal's message.
    m_messages.Clear();
    EXPECT_TRUE(m_link.Open()); // released with the holder's Close
    EXPECT_EQ(m_link.OpenFailure(), "");
}

TEST_F(SerialLinkTest, OpenOnAnOpenLinkReleasesTheOldPortSilently)
{
    ASSERT_NO_FATAL_FAILURE(OpenAt115200());
    // The port is held exclusively, so it opens again only once the old hold is gone.
    ASSERT_TRUE(m_link.Open());
    EXPECT_TRUE(m_messages.Messages().empty());

    // One Close() must free the port even after two opens. Had the second Open() left the first
    // descriptor behind, the other link would be refused.
    m_link.Close();
    CSerialLink other(LinkSettings::Serial(m_pty.Path(), 4));
    EXPECT_TRUE(other.Open());
}

TEST_F(SerialLinkTest, MissingDeviceIsRefused)
{
    CSerialLink link(LinkSettings::Serial("/dev/tovik-no-such-port", 4));
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.LastErrno(), ENOENT);
    ExpectOneMessage("Not able to open com port!");
}

TEST_F(SerialLinkTest, DeviceThatIsNoTerminalFailsTheSettings)
{
    // /dev/null opens like any device but has no line settings, so the failure comes after the
    // open, and the link must still end up closed.
    CSerialLink link(LinkSettings::Serial("/dev/null", 4));
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.IsOpen());
    ExpectOneMessage("Error in setting the COM port!");
    EXPECT_EQ(link.OpenFailure(), "Error in setting the COM port!");
}

// The terminal itself is usable, so only the index can be the cause. The values are just below the
// table, just past its end and far beyond it.
TEST_F(SerialLinkTest, BaudIndexOutsideTheTableIsRefused)
{
    for (int baudIndex : {-1, SERIAL_BAUD_COUNT, INT_MAX})
    {
        m_messages.Clear();
        CSerialLink link(LinkSettings::Serial(m_pty.Path(), baudIndex));
        EXPECT_FALSE(link.Open());
        EXPECT_FALSE(link.IsOpen());
        ExpectOneMessage("Error in setting the COM port!");
    }
}

// The number of ports depends on the machine and may be 0. The index count is then 0 too, the
// first slot without a port.
TEST(SerialPortTable, IndexesOutsideTheTableAreRefusedWithoutTouchingIt)
{
    CMessageCapture messages;
    const int count = CSerialLink().PortCount();
    ASSERT_LE(count, SERIAL_PORT_SLOTS);

    for (int index : {-1, count, SERIAL_PORT_SLOTS, INT_MIN, INT_MAX})
    {
        CSerialLink link(LinkSettings::SerialSlot(index, 4));
        // The names are copied as text, so a table overwritten in place by Open() would still
        // differ from them.
        std::vector<std::string> before;
        for (int i = 0; i < link.PortCount(); ++i)
            before.emplace_back(link.PortName(i));

        messages.Clear();
        EXPECT_FALSE(link.Open()) << index;
        EXPECT_FALSE(link.IsOpen()) << index;
        EXPECT_EQ(link.PortName(index), nullptr) << index;
        const auto shown = messages.Messages();
        ASSERT_EQ(shown.size(), 1u) << index;
        EXPECT_EQ(shown[0].text, "Not able to open com port!");

        // Fatal, since the loop below indexes before with the link's current count.
        ASSERT_EQ(link.PortCount(), static_cast<int>(before.size())) << index;
        for (int i = 0; i < link.PortCount(); ++i)
            EXPECT_EQ(before[static_cast<size_t>(i)], link.PortName(i));
    }
}

// Two links list the ports independently and must agree, so an index means the same port in both.
// On a machine without serial ports both counts are 0 and the loop checks nothing.
TEST(SerialPortTable, ListsSerialDevicesInAStableOrder)
{
    CSerialLink first;
    CSerialLink second;
    ASSERT_EQ(first.PortCount(), second.PortCount());
    for (int i = 0; i < first.PortCount(); ++i)
    {
        EXPECT_STREQ(first.PortName(i), second.PortName(i));
        EXPECT_EQ(std::strncmp(first.PortName(i), "/dev/tty", 8), 0) << first.PortName(i);
    }
}

// The bench holds the terminal's other end open too, so the device stays while the link closes.
class CSerialBench
{
public:
    CSerialBench() : m_slave(::open(m_terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        // Raw, as the link sets its line: a terminal's default echo would hand what the device
        // says straight back to it, which would read as the link having sent something.
        termios mode{};
        // If the mode cannot be read it is left alone; Ready() looks only at the descriptors.
        if (m_slave >= 0 && ::tcgetattr(m_slave, &mode) == 0)
        {
            ::cfmakeraw(&mode);
            ::tcsetattr(m_slave, TCSANOW, &mode);
        }
    }
    ~CSerialBench()
    {
        if (m_slave >= 0)
            ::close(m_slave);
    }
    CSerialBench(const CSerialBench&) = delete;
    CSerialBench& operator=(const CSerialBench&) = delete;

    bool Ready() const { return m_terminal.Master() >= 0 && m_slave >= 0; }
    IByteLink& Link() { return m_link; }
    // There is no count to reset, because DeviceHeardNothing looks at what is waiting on the
    // master at that moment.
    void Quiet() {}
    void DeviceSays()
    {
        const Bytes said(10, 0x5A);
        EXPECT_EQ(::write(m_terminal.Master(), said.data(), said.size()), static_cast<ssize_t>(said.size()));
    }
    // A timeout of 0 makes poll return at once, and 0 means no event at all. A hang-up would count
    // as an event even without bytes, which is why m_slave has to stay open after the link closes.
    bool DeviceHeardNothing() const
    {
        pollfd entry{m_terminal.Master(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }

private:
    CPseudoTerminal m_terminal;
    int m_slave;
    // The members depend on this order: m_slave and the link both take the path from m_terminal,
    // and the link is destroyed before the terminal.
    CSerialLink m_link{LinkSettings::Serial(m_terminal.SlavePath(), 4)};
};

// Runs the shared tests for closed links with this bench as their type parameter.
INSTANTIATE_TYPED_TEST_SUITE_P(Serial, ClosedLinkTest, CSerialBench);

} // namespace
