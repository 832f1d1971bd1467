// Programs a 256 KiB firmware through tovik-bootsim and prints how close the engine comes
// to the wire: over a pseudo-terminal paced at 115200 baud, the ratio of the measured
// programming time to the time the request and answer bytes alone need on the line
// (target <= 1.10); over UDP loopback, KiB of firmware per second.
// Exit status 1 when a run fails or the ratio misses the target.
#include "harness/HexWriter.h"
#include "protocol/Commands.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr size_t FIRMWARE_BYTES = 256 * 1024;
constexpr uint32_t BAUD = 115200;
constexpr double TARGET_RATIO = 1.10;
constexpr auto EVENT_WAIT = std::chrono::seconds(120);

// The simulator as a child; its first line of output says where it listens.
class CSim
{
public:
    ~CSim() { Stop(); }

    bool Start(const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe(fds) != 0)
        {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> storage = {TOVIK_BOOTSIM_PATH};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
        {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0)
        {
            m_pid = -1;
            close(fds[0]);
            return false;
        }
        m_stdout = fds[0];
        // First line, bounded wait.
        char c = 0;
        pollfd p{m_stdout, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(m_stdout, &c, 1) == 1 && c != '\n')
        {
            m_firstLine += c;
        }
        return c == '\n';
    }

    void Stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_stdout >= 0)
        {
            close(m_stdout);
            m_stdout = -1;
        }
    }

    const std::string& FirstLine() const { return m_firstLine; }
    uint16_t UdpPort() const
    {
        const size_t colon = m_firstLine.rfind(':');
        return colon == std::string::npos ? 0
                                          : static_cast<uint16_t>(std::atoi(m_firstLine.c_str() + colon + 1));
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_firstLine;
};

struct RunResult
{
    bool ok = false;
    double seconds = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t framesSent = 0;
};

bool Expect(CLoaderEventQueue& events, uint8_t code)
{
    auto event = events.Wait(EVENT_WAIT);
    if (!event || event->kind != LoaderEvent::Kind::Response || event->response.code != code)
    {
        std::fprintf(stderr, "flash_bench: no answer with code %d\n", code);
        return false;
    }
    return true;
}

// Erases, then times the program run alone, then checks it with a verify.
RunResult FlashOnce(const LinkSettings& settings, const std::string& hexPath)
{
    RunResult result;
    CLoaderEventQueue events;
    CLoaderEngine engine;
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> frames{0};
    engine.SetTraceHook(
        [&](TraceDirection direction, const uint8_t*, size_t length)
        {
            if (direction == TraceDirection::Sent)
            {
                sent += length;
                ++frames;
            }
            else
            {
                received += length;
            }
        });
    if (!engine.LoadHexFile(hexPath))
    {
        std::fprintf(stderr, "flash_bench: cannot load %s\n", hexPath.c_str());
        return result;
    }
    engine.OpenLink(settings);
    if (!engine.IsLinkOpen(settings.kind))
    {
        std::fprintf(stderr, "flash_bench: link did not open\n");
        return result;
    }
    engine.StartWorker(&events);
    engine.PrepareCommand(CMD_ERASE, 3, 5000);
    if (!Expect(events, CMD_ERASE))
    {
        return result;
    }

    // Only the program run is timed and counted.
    sent = 0;
    received = 0;
    frames = 0;
    const auto start = std::chrono::steady_clock::now();
    engine.PrepareCommand(CMD_PROGRAM, 3, 5000);
    if (!Expect(events, CMD_PROGRAM))
    {
        return result;
    }
    const auto end = std::chrono::steady_clock::now();
    result.seconds = std::chrono::duration<double>(end - start).count();
    result.bytesSent = sent;
    result.bytesReceived = received;
    result.framesSent = frames;

    engine.PrepareCommand(CMD_VERIFY, 3, 5000);
    auto verify = events.Wait(EVENT_WAIT);
    bool valid = false;
    const uint16_t crc = engine.ComputeImageCrc(&valid);
    result.ok = verify && verify->kind == LoaderEvent::Kind::Response &&
                verify->response.code == CMD_VERIFY && valid &&
                (verify->response.data[0] | (verify->response.data[1] << 8)) == crc;
    if (!result.ok)
    {
        std::fprintf(stderr, "flash_bench: verification failed\n");
    }
    engine.StopWorker();
    engine.CloseLink();
    return result;
}

std::string WriteFirmwareFile()
{
    std::mt19937 random(2024);
    std::vector<uint8_t> firmware(FIRMWARE_BYTES);
    for (uint8_t& b : firmware)
    {
        b = static_cast<uint8_t>(random());
    }
    const std::string text = WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000);
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/flash-bench-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
    {
        return {};
    }
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
        {
            close(fd);
            return {};
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return pattern;
}
} // namespace

int main()
{
    const std::string hexPath = WriteFirmwareFile();
    if (hexPath.empty())
    {
        std::fprintf(stderr, "flash_bench: cannot write the firmware file\n");
        return 1;
    }
    int status = 0;

    {
        CSim sim;
        if (!sim.Start({"--pty", "--quiet", "--baud", std::to_string(BAUD)}))
        {
            std::fprintf(stderr, "flash_bench: simulator did not start\n");
            std::remove(hexPath.c_str());
            return 1;
        }
        LinkSettings settings;
        settings.kind = LINK_SERIAL;
        settings.serialDevice = sim.FirstLine();
        settings.baudIndex = CSerialLink::BaudIndex(BAUD);
        const RunResult run = FlashOnce(settings, hexPath);
        const double bound = static_cast<double>(run.bytesSent + run.bytesReceived) * 10.0 / BAUD;
        const double ratio = bound > 0 ? run.seconds / bound : 0;
        std::printf("serial pty @%u baud: %zu KiB in %.3f s, %llu frames, %llu request + %llu answer bytes, "
                    "wire bound %.3f s, ratio %.3f (target <= %.2f)\n",
                    BAUD, FIRMWARE_BYTES / 1024, run.seconds, static_cast<unsigned long long>(run.framesSent),
                    static_cast<unsigned long long>(run.bytesSent),
                    static_cast<unsigned long long>(run.bytesReceived), bound, ratio, TARGET_RATIO);
        if (!run.ok || ratio > TARGET_RATIO)
        {
            status = 1;
        }
    }

    {
        CSim sim;
        if (!sim.Start({"--udp", "127.0.0.1:0", "--quiet"}))
        {
            std::fprintf(stderr, "flash_bench: simulator did not start\n");
            std::remove(hexPath.c_str());
            return 1;
        }
        LinkSettings settings;
        settings.kind = LINK_UDP;
        settings.udpPort = sim.UdpPort();
        settings.ipAddress = htonl(INADDR_LOOPBACK);
        const RunResult run = FlashOnce(settings, hexPath);
        const double rate = run.seconds > 0 ? (FIRMWARE_BYTES / 1024.0) / run.seconds : 0;
        std::printf("udp loopback: %zu KiB in %.3f s, %llu frames, %.1f KiB/s\n", FIRMWARE_BYTES / 1024,
                    run.seconds, static_cast<unsigned long long>(run.framesSent), rate);
        if (!run.ok)
        {
            status = 1;
        }
    }

    std::remove(hexPath.c_str());
    return status;
}
