// Programs a 256 KiB firmware through tovik-bootsim and prints how close the engine comes
// to the wire: over a pseudo-terminal paced at 115200 baud, the ratio of the measured
// programming time to the time the request and answer bytes alone need on the line
// (target <= 1.02); over UDP loopback, KiB of firmware per second (target >= 300) and the time
// a chunk takes against a minimal client's exchange with the same simulator (target <= 1.15).
// Exit status 1 when a run fails or the ratio misses the target.
#include "BenchRuns.h"
#include "ProgramFrame.h"
#include "common/Commands.h"
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "links/LinkFactory.h"
#include "links/SerialLink.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t FIRMWARE_BYTES = 256 * 1024;
constexpr uint32_t BAUD = 115200;
constexpr double TARGET_RATIO = 1.02;
constexpr double TARGET_UDP_KIB_PER_S = 300;
constexpr double TARGET_UDP_CHUNK_RATIO = 1.15;
constexpr int CLIENT_EXCHANGES = 2000;
constexpr int UDP_PAIRS = 7;

// A minimal client's time for one exchange with the simulator at `port`: a blocking socket that
// sends one program frame and waits for its answer, nothing else. 0 when an exchange failed.
double MinimalClientExchangeUs(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return 0;
    const std::vector<uint8_t> frame = FirstProgramFrame();
    uint8_t answer[2048];
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < CLIENT_EXCHANGES; ++done)
        if (::send(fd, frame.data(), frame.size(), 0) != ssize_t(frame.size()) ||
            ::recv(fd, answer, sizeof answer, 0) <= 0)
            break;
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    ::close(fd);
    return done == CLIENT_EXCHANGES ? elapsed.count() / CLIENT_EXCHANGES : 0;
}

// Starts the simulator with `simArgs`, points a serial link at its pseudo-terminal and flashes
// once; nothing when the simulator did not start.
std::optional<RunResult> FlashOverSerial(const std::vector<std::string>& simArgs, const std::string& hexPath)
{
    CSimProcess sim;
    if (!sim.Start(simArgs))
    {
        std::fprintf(stderr, "flash_bench: simulator did not start\n");
        return std::nullopt;
    }
    return FlashOnce(LinkSettings::Serial(sim.PtyPath(), CSerialLink::BaudIndex(BAUD)), hexPath);
}

struct UdpPair
{
    RunResult flash;
    double chunkUs = 0;
    double clientUs = 0;
};

// Flashes over UDP and lets the minimal client exchange with the same simulator, UDP_PAIRS
// times in turn, so that both see the same machine; each side's best time stands for the run
// (what is left of scheduling noise only ever adds). Nothing when the simulator did not start
// or a flash failed.
std::optional<UdpPair> UdpPairs(const std::string& hexPath)
{
    CSimProcess sim;
    if (!sim.Start({"--udp", "127.0.0.1:0", "--quiet"}))
    {
        std::fprintf(stderr, "flash_bench: simulator did not start\n");
        return std::nullopt;
    }
    PinApart(sim.Pid());
    std::vector<UdpPair> pairs;
    for (int i = 0; i < UDP_PAIRS; ++i)
    {
        UdpPair pair;
        pair.flash = FlashOnce(LinkSettings::Udp(sim.UdpPort(), htonl(INADDR_LOOPBACK)), hexPath);
        pair.clientUs = MinimalClientExchangeUs(sim.UdpPort());
        if (!pair.flash.ok || pair.flash.framesSent == 0 || pair.clientUs <= 0)
            return std::nullopt;
        pair.chunkUs = pair.flash.seconds * 1e6 / double(pair.flash.framesSent);
        pairs.push_back(pair);
    }
    UdpPair best = *std::min_element(
        pairs.begin(), pairs.end(), [](const UdpPair& a, const UdpPair& b) { return a.chunkUs < b.chunkUs; });
    for (const UdpPair& pair : pairs)
        best.clientUs = std::min(best.clientUs, pair.clientUs);
    return best;
}

// Reads exactly `length` bytes from `fd`, waiting as long as it takes. False on an error.
bool ReadAll(int fd, uint8_t* buffer, size_t length)
{
    size_t done = 0;
    while (done < length)
    {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0)
            return false;
        const ssize_t n = ::read(fd, buffer + done, length - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// What the rig itself costs: the same exchanges over a pseudo-terminal, paced as the simulator
// paces them, between two bare threads with neither loader nor simulator. Its ratio is the
// floor under the measured one: pseudo-terminal hand-overs and wake-ups from sleep, which
// vary with the machine and its load. 0 when the pseudo-terminal cannot be set up.
double RigFloorRatio(size_t requestBytes, size_t answerBytes, int exchanges)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return 0;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0)
    {
        ::close(master);
        return 0;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const auto wire = std::chrono::nanoseconds(
        static_cast<long long>((requestBytes + answerBytes) * 10 * 1000000000ull / BAUD));
    std::thread peer(
        [&]
        {
            std::vector<uint8_t> request(requestBytes);
            const std::vector<uint8_t> answer(answerBytes, CMD_PROGRAM);
            for (int i = 0; i < exchanges && ReadAll(master, request.data(), request.size()); ++i)
            {
                std::this_thread::sleep_until(std::chrono::steady_clock::now() + wire);
                if (::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                    break;
            }
        });
    const std::vector<uint8_t> request(requestBytes, CMD_PROGRAM);
    std::vector<uint8_t> answer(answerBytes);
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < exchanges; ++done)
    {
        if (::write(slave, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
            !ReadAll(slave, answer.data(), answer.size()))
            break;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ::close(slave); // ends the peer's read if the exchanges stopped early
    peer.join();
    ::close(master);
    return done == exchanges ? elapsed / (wire * exchanges) : 0;
}

} // namespace

int main()
{
    const std::string hexPath = WriteFirmwareFile(FIRMWARE_BYTES, "flash-bench");
    if (hexPath.empty())
    {
        std::fprintf(stderr, "flash_bench: cannot write the firmware file\n");
        return 1;
    }
    int status = 0;

    const std::optional<RunResult> serial =
        FlashOverSerial({"--pty", "--quiet", "--baud", std::to_string(BAUD)}, hexPath);
    if (serial)
    {
        const double bound = static_cast<double>(serial->bytesSent + serial->bytesReceived) * 10.0 / BAUD;
        const double ratio = bound > 0 ? serial->seconds / bound : 0;
        std::printf("serial pty @%u baud: %zu KiB in %.3f s, %llu frames, %llu request + %llu answer bytes, "
                    "wire bound %.3f s, ratio %.3f (target <= %.2f)\n",
                    BAUD, FIRMWARE_BYTES / 1024, serial->seconds,
                    static_cast<unsigned long long>(serial->framesSent),
                    static_cast<unsigned long long>(serial->bytesSent),
                    static_cast<unsigned long long>(serial->bytesReceived), bound, ratio, TARGET_RATIO);
        std::printf(
            "  the loader's own share: %.0f us a frame from an answer's read to the next frame's write\n",
            serial->turnaroundUs);
        if (serial->framesSent > 0)
        {
            const double floor = RigFloorRatio(serial->bytesSent / serial->framesSent,
                                               serial->bytesReceived / serial->framesSent, 300);
            std::printf("  the rig alone (bare threads, same pacing, 300 frames): ratio %.3f\n", floor);
        }
        if (!serial->ok || ratio > TARGET_RATIO)
        {
            status = 1;
        }
    }

    const std::optional<UdpPair> udp = serial ? UdpPairs(hexPath) : std::nullopt;
    if (udp)
    {
        const RunResult& flash = udp->flash;
        const double rate = flash.seconds > 0 ? (FIRMWARE_BYTES / 1024.0) / flash.seconds : 0;
        std::printf("udp loopback: %zu KiB in %.3f s, %llu frames, %.1f KiB/s (target >= %.0f)\n",
                    FIRMWARE_BYTES / 1024, flash.seconds, static_cast<unsigned long long>(flash.framesSent),
                    rate, TARGET_UDP_KIB_PER_S);
        const double chunkRatio = udp->chunkUs / udp->clientUs;
        std::printf(
            "udp loopback, the best of %d runs each in turn: %.1f us a chunk, a minimal client's exchange "
            "with the same simulator %.1f us: ratio %.2f (target <= %.2f)\n",
            UDP_PAIRS, udp->chunkUs, udp->clientUs, chunkRatio, TARGET_UDP_CHUNK_RATIO);
        std::printf(
            "  the loader's own share: %.1f us a chunk from an answer's read to the next chunk's send\n",
            flash.turnaroundUs);
        if (rate < TARGET_UDP_KIB_PER_S || chunkRatio > TARGET_UDP_CHUNK_RATIO)
        {
            status = 1;
        }
    }

    std::remove(hexPath.c_str());
    return serial && udp ? status : 1;
}
