// tovik-bootsim as a program: UDP and pseudo-terminal peers, the dump file, argument errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "harness/SimProcess.h"
#include "hexfile/FlashImage.h"
#include "support/NamedCases.h"
#include "support/Refusal.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A frame is SOH (0x01), payload, CRC with its low byte first, and EOT (0x04); inside it, 0x10
// goes before each 0x01, 0x04 and 0x10. Here the payload is 01 and its CRC 0x1021, sent as 21 10
// 10.
const Bytes kVersionRequest{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
// Payload 01 01 00, version 1.0, with CRC 0x0401: both CRC bytes need the escape.
const Bytes kVersionAnswer{0x01, 0x10, 0x01, 0x10, 0x01, 0x00, 0x10, 0x01, 0x10, 0x04, 0x04};
const Bytes kProgramAnswer{0x01, 0x03, 0x63, 0x30, 0x04};
constexpr int kWaitMs = 5000; // upper bound for an answer that comes at once

// Fills in the CRC of a hand-written frame whose last three bytes are CRC placeholders and EOT.
Bytes WithCrc(Bytes frame)
{
    // Payload is everything between SOH and the placeholders, with DLE escapes removed.
    Bytes payload;
    // An escape is skipped and the byte after it taken as it is, so 10 04 adds 04. The bound
    // leaves out the two placeholders and EOT.
    for (size_t i = 1; i + 3 < frame.size(); ++i)
    {
        if (frame[i] == 0x10)
            ++i;
        payload.push_back(frame[i]);
    }
    // CRC-16 with polynomial 0x1021, start value 0, highest bit first, taken over the unescaped
    // payload.
    uint16_t crc = 0;
    for (uint8_t b : payload)
    {
        crc = uint16_t(crc ^ (b << 8));
        for (int k = 0; k < 8; ++k)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    // All three trailing bytes go, because an escaped CRC can take up to four; EOT is added again
    // after it, unescaped.
    frame.resize(frame.size() - 3);
    for (uint8_t b : {uint8_t(crc & 0xFF), uint8_t(crc >> 8)})
    {
        if (b == 0x01 || b == 0x04 || b == 0x10)
            frame.push_back(0x10);
        frame.push_back(b);
    }
    frame.push_back(0x04);
    return frame;
}

// Program: extended linear address 0x1D00, then 4 bytes at 0x0008.
//   payload 03 | 02 00 00 04 1D 00 DD | 04 00 08 00 11 22 33 44 52
const Bytes kProgramRequest = WithCrc({0x01, 0x03, 0x02, 0x00, 0x00, 0x10, 0x04, 0x1D, 0x00, 0xDD, 0x10, 0x04,
                                       0x00, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x52, 0xFF, 0xFF, 0x04});

class CTestSocket
{
public:
    // The port is left 0, so the system picks a free one and no test depends on a fixed number.
    CTestSocket()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~CTestSocket() { close(m_fd); }

    uint16_t Port() const
    {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }
    void SendTo(uint16_t port, const Bytes& bytes) const
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(
            sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer),
            ssize_t(bytes.size()));
    }
    // One datagram, or empty after `timeoutMs`.
    Bytes Receive(int timeoutMs = kWaitMs) const
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0)
            return {};
        uint8_t buffer[2048];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
    }

private:
    int m_fd = -1;
};

// Reads until `count` bytes came or the wait ran out.
Bytes ReadBytes(int fd, size_t count, int timeoutMs = kWaitMs)
{
    Bytes bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline covers the whole read, not each piece: if the first bytes take 1200 of 5000 ms,
    // the next poll gets 3800. A read takes whatever is there, so more than `count` bytes can come
    // back, and a comparison then shows the surplus.
    while (bytes.size() < count)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, int(left)) <= 0)
            continue;
        uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

// Port 0 makes the simulator choose, and its first line has to name the port even with --quiet.
// The second socket has its own port, so an answer sent to the first peer again would not reach
// it.
TEST(BootSimE2e, UdpAnswersVersionToItsSender)
{
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--udp", "127.0.0.1:0", "--quiet"}));
    ASSERT_NE(sim.UdpPort(), 0);
    EXPECT_EQ(sim.FirstLine(), "udp 127.0.0.1:" + std::to_string(sim.UdpPort()));

    CTestSocket first, second;
    first.SendTo(sim.UdpPort(), kVersionRequest);
    EXPECT_EQ(first.Receive(), kVersionAnswer);
    second.SendTo(sim.UdpPort(), kVersionRequest);
    EXPECT_EQ(second.Receive(), kVersionAnswer);
    EXPECT_EQ(sim.Stop(), 0);
}

// Closing the terminal between rounds must not end the simulator: the second round opens the same
// path and expects the same answer.
TEST(BootSimE2e, PtyAnswersAcrossReopens)
{
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--pty", "--quiet", "--fw-version", "2.5"}));
    ASSERT_FALSE(sim.PtyPath().empty());
    const Bytes answer{0x01, 0x10, 0x01, 0x02, 0x05, 0xF7, 0x10, 0x01, 0x04}; // version 2.5
    for (int round = 0; round < 2; ++round)
    {
        const int fd = open(sim.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << sim.PtyPath();
        termios settings{};
        ASSERT_EQ(tcgetattr(fd, &settings), 0);
        // Without raw mode the terminal would treat bytes such as 0x04, its end-of-file character,
        // as control input and hold answers back until a line ends.
        cfmakeraw(&settings);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
        // Split across two writes: the simulator must reassemble the frame.
        ASSERT_EQ(write(fd, kVersionRequest.data(), 3), 3);
        ASSERT_EQ(write(fd, kVersionRequest.data() + 3, kVersionRequest.size() - 3),
                  ssize_t(kVersionRequest.size() - 3));
        EXPECT_EQ(ReadBytes(fd, answer.size()), answer) << "round " << round;
        close(fd);
    }
    EXPECT_EQ(sim.Stop(), 0);
}

// Starts a simulator that dumps its flash to `path`, and has it answer the program request.
void StartDumpingAndProgram(CSimProcess& sim, const CTestSocket& socket, const std::string& path)
{
    // Waiting for the answer makes sure the program request has been handled before the caller
    // goes on. ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(sim.Start({"--udp", "127.0.0.1:0", "--dump", path, "--quiet"}));
    socket.SendTo(sim.UdpPort(), kProgramRequest);
    ASSERT_EQ(socket.Receive(), kProgramAnswer);
}

// A whole dump with the program request's four bytes at their place, erased bytes around them.
void ExpectProgrammedDump(const Bytes& dump)
{
    // An ASSERT, because the lines below would read beyond a short dump. Offset 8 is address
    // 0x1D000008, as the dump starts at 0x1D000000.
    ASSERT_EQ(dump.size(), FLASH_IMAGE_SIZE);
    EXPECT_EQ(Bytes(dump.begin() + 8, dump.begin() + 12), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(dump[7], 0xFF);
    EXPECT_EQ(dump[12], 0xFF);
}

class BootSimDumpTest : public ::testing::TestWithParam<int>
{
};

// The signal goes straight to the process, which has to turn it into an orderly end with status 0
// and a complete dump. The file is removed before the checks, so a failing one leaves nothing
// behind.
TEST_P(BootSimDumpTest, FlashDumpedOnStopSignal)
{
    const std::string path = MakeTempPath("bootsim-dump");
    CSimProcess sim;
    CTestSocket socket;
    ASSERT_NO_FATAL_FAILURE(StartDumpingAndProgram(sim, socket, path));

    kill(sim.Pid(), GetParam());
    EXPECT_EQ(sim.Stop(), 0);
    const Bytes dump = ReadWholeFile(path);
    std::remove(path.c_str());
    ExpectProgrammedDump(dump);
}

INSTANTIATE_TEST_SUITE_P(Signals, BootSimDumpTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& signal) { return signal.param == SIGTERM ? "Term" : "Int"; });

TEST(BootSimE2e, DumpInPlaceWhenVerifyIsAnswered)
{
    const std::string path = MakeTempPath("bootsim-verify-dump");
    CSimProcess sim;
    CTestSocket socket;
    ASSERT_NO_FATAL_FAILURE(StartDumpingAndProgram(sim, socket, path));
    // Verify 0x9D000008, length 4.
    socket.SendTo(sim.UdpPort(), WithCrc({0x01, 0x10, 0x04, 0x08, 0x00, 0x00, 0x9D, 0x10, 0x04, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04}));
    // Only the arrival of an answer matters, not its content. The dump is read before the
    // simulator is told to stop, so one written only at exit would fail here.
    const Bytes answer = socket.Receive();
    ASSERT_FALSE(answer.empty());
    ExpectProgrammedDump(ReadWholeFile(path));
    EXPECT_EQ(sim.Stop(), 0);
    std::remove(path.c_str());
}

class BootSimBadStartTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(BootSimBadStartTest, ExitsTwoWithOneLine)
{
    std::vector<std::string> argv{TOVIK_BOOTSIM_PATH};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ExpectRefusal(RunToExit(argv), 2, GetParam().says);
}

// The last three give a usable address, so that only the dump path is at fault: a missing folder,
// a folder in place of a file, and a device, which may be writable but is no regular file.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BootSimBadStartTest,
    ::testing::Values(
        RefusalCase{"UnknownOption", {"--frobnicate"}, "unknown option"},
        RefusalCase{"BadNumber", {"--delay-ms", "soon"}, "bad number"},
        RefusalCase{"BadHost", {"--udp", "no.such.host:1"}, "bad host"},
        RefusalCase{"MissingValue", {"--udp"}, "needs a value"},
        RefusalCase{"DumpInMissingFolder",
                    {"--udp", "127.0.0.1:0", "--dump", "/nonexistent-tovik/flash.bin"},
                    "cannot write dump"},
        RefusalCase{"DumpIsAFolder", {"--udp", "127.0.0.1:0", "--dump", "/"}, "cannot write dump"},
        RefusalCase{"DumpIsADevice", {"--udp", "127.0.0.1:0", "--dump", "/dev/null"}, "cannot write dump"}),
    CaseName);

// The start-up check of the dump file must not touch a dump already there.
TEST(BootSimE2e, ExistingDumpKeptUntilReplaced)
{
    const std::string path = MakeTempPath("bootsim-old-dump");
    const Bytes old{'o', 'l', 'd'};
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(old.data(), 1, old.size(), file);
        std::fclose(file);
    }
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--udp", "127.0.0.1:0", "--dump", path, "--quiet"}));
    // Compared before the simulator is stopped: still the three old bytes. The full image has to
    // be there once it has ended.
    EXPECT_EQ(ReadWholeFile(path), old);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(ReadWholeFile(path).size(), FLASH_IMAGE_SIZE);
    std::remove(path.c_str());
}

TEST(BootSimE2e, PortInUseExitsTwo)
{
    CTestSocket holder; // keeps the port taken
    // The holder is bound to the same loopback address, so the simulator's bind fails. The words
    // "in use" come from the system's error text, and stdout must stay empty because the address
    // line may not appear for a socket that was never bound.
    const ProcessOutcome outcome =
        RunToExit({TOVIK_BOOTSIM_PATH, "--udp", "127.0.0.1:" + std::to_string(holder.Port())});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("in use"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}
} // namespace
