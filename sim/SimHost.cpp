#include "sim/SimHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "hexfile/FlashImage.h"
#include "sim/BootSim.h"

namespace
{
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
    g_stop = 1;
}

constexpr int EXIT_FATAL = 1;

timespec Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

uint64_t ToNs(const timespec& t)
{
    return uint64_t(t.tv_sec) * SIM_NS_PER_SECOND + uint64_t(t.tv_nsec);
}

timespec FromNs(uint64_t ns)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / SIM_NS_PER_SECOND);
    t.tv_nsec = static_cast<long>(ns % SIM_NS_PER_SECOND);
    return t;
}

std::string Errno(int error)
{
    return std::strerror(error);
}

// The dump is written beside its file under this name, then renamed over the file.
std::string DumpTempPath(const std::string& dumpPath)
{
    return dumpPath + ".tmp." + std::to_string(getpid());
}

// Tries at start what every dump will do, so a dump that cannot be written is refused before
// anyone flashes into the simulator rather than lost at the first verify. The file itself is
// only opened, never created or truncated: an existing dump stays as it is until replaced.
// Empty when the dump can be written, else why not.
std::string DumpRefusal(const std::string& dumpPath)
{
    // Not blocking: a FIFO without a reader would hold the start.
    const int fd = open(dumpPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
    {
        struct stat info
        {
        };
        const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        close(fd);
        // The rename would replace a device or the like, not write into it.
        if (!regular)
            return "not a regular file";
    }
    else if (errno != ENOENT)
        return Errno(errno);
    // The temporary file needs a folder that exists and takes new files.
    const std::string temp = DumpTempPath(dumpPath);
    const int probe = open(temp.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
    if (probe < 0)
        return Errno(errno);
    close(probe);
    unlink(temp.c_str());
    return {};
}

class CSimHost
{
public:
    using SendFn = std::function<void(const uint8_t*, size_t)>;

    CSimHost(const SimConfig& config, const sigset_t& waitMask)
        : m_config(config), m_sim(config.options), m_waitMask(waitMask), m_startNs(ToNs(Now()))
    {
    }

    // Waits for `fd` to become ready for `events`; signals are only let in here, so a stop
    // request never slips between the flag test and the wait. False when told to stop.
    bool WaitFd(int fd, short events, const timespec* timeout, bool& ready)
    {
        ready = false;
        while (!g_stop)
        {
            pollfd entry{fd, events, 0};
            const int result = ppoll(&entry, 1, timeout, &m_waitMask);
            if (result < 0)
            {
                if (errno == EINTR)
                    continue;
                Log("poll failed: " + Errno(errno));
                m_fatal = true;
                return false;
            }
            ready = result > 0;
            return true;
        }
        return false;
    }

    // Waits until `fd` has something to read. False when told to stop or the wait failed.
    bool WaitReadable(int fd)
    {
        bool ready = false;
        while (!ready)
        {
            if (!WaitFd(fd, POLLIN, nullptr, ready))
                return false;
        }
        return true;
    }

    // Sleeps until the absolute monotonic time `deadlineNs`. False when told to stop.
    bool WaitUntil(uint64_t deadlineNs)
    {
        while (!g_stop)
        {
            const uint64_t now = ToNs(Now());
            if (now >= deadlineNs)
                return true;
            const timespec remaining = FromNs(deadlineNs - now);
            ppoll(nullptr, 0, &remaining, &m_waitMask);
        }
        return false;
    }

    // Feeds one read's bytes; answers go out through `send` at their paced times.
    void Feed(const uint8_t* bytes, size_t n, uint64_t arrivalNs, const SendFn& send)
    {
        m_sim.Feed(bytes, n, [&](const SimEvent& event) { OnEvent(event, arrivalNs, send); });
    }

    void Log(const std::string& text)
    {
        if (m_config.quiet)
            return;
        const uint64_t elapsed = ToNs(Now()) - m_startNs;
        std::fprintf(stderr, "bootsim [%7.3f] %s\n", double(elapsed) / 1e9, text.c_str());
        std::fflush(stderr);
    }

    // Writes the flash window to the dump file through a temporary file and a rename, so a
    // reader sees either the old dump or the new one, never half of one.
    void Dump()
    {
        if (m_config.dumpPath.empty())
            return;
        const std::string temp = DumpTempPath(m_config.dumpPath);
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            LogAlways("cannot write dump " + temp + ": " + Errno(errno));
            return;
        }
        const uint8_t* data = m_sim.Flash();
        size_t done = 0;
        while (done < FLASH_IMAGE_SIZE)
        {
            const ssize_t written = write(fd, data + done, FLASH_IMAGE_SIZE - done);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                LogAlways("cannot write dump " + temp + ": " + Errno(errno));
                close(fd);
                unlink(temp.c_str());
                return;
            }
            done += size_t(written);
        }
        if (close(fd) != 0 || rename(temp.c_str(), m_config.dumpPath.c_str()) != 0)
        {
            LogAlways("cannot write dump " + m_config.dumpPath + ": " + Errno(errno));
            unlink(temp.c_str());
        }
    }

    bool Fatal() const { return m_fatal; }
    void LogAlways(const std::string& text)
    {
        std::fprintf(stderr, "bootsim: %s\n", text.c_str());
        std::fflush(stderr);
    }

private:
    void OnEvent(const SimEvent& event, uint64_t arrivalNs, const SendFn& send)
    {
        ++m_frames;
        Log("#" + std::to_string(m_frames) + " " + event.text);
        if (event.verified)
            Dump(); // before the answer, so whoever reads the answer finds the dump in place
        if (!event.processed)
            return;
        // Answers never overlap on the line: one leaves after the one before has gone.
        uint64_t deadline = arrivalNs + event.delayNs;
        if (deadline < m_lineFreeNs)
            deadline = m_lineFreeNs;
        if (!WaitUntil(deadline))
            return;
        for (int copy = 0; copy < event.answerCopies; ++copy)
        {
            if (copy > 0)
            {
                deadline += event.answerWireNs;
                if (!WaitUntil(deadline))
                    return;
            }
            send(event.answer, event.answerLength);
        }
        m_lineFreeNs = deadline + (event.answerCopies > 0 ? event.answerWireNs : 0);
    }

    SimConfig m_config;
    CBootSim m_sim;
    sigset_t m_waitMask;
    uint64_t m_startNs;
    uint64_t m_lineFreeNs = 0;
    uint64_t m_frames = 0;
    bool m_fatal = false;
};

void PrintFirstLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int RunUdp(const SimConfig& config, CSimHost& host)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        std::fprintf(stderr, "tovik-bootsim: cannot create a UDP socket: %s\n", std::strerror(errno));
        return SIM_EXIT_SETUP;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config.port);
    inet_pton(AF_INET, config.host.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        std::fprintf(stderr, "tovik-bootsim: cannot bind udp %s:%u: %s\n", config.host.c_str(), config.port,
                     std::strerror(errno));
        close(fd);
        return SIM_EXIT_SETUP;
    }
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    PrintFirstLine("udp " + config.host + ":" + std::to_string(ntohs(bound.sin_port)));

    static uint8_t datagram[65536];
    while (host.WaitReadable(fd))
    {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = recvfrom(fd, datagram, sizeof datagram, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0)
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                host.Log("receive failed: " + Errno(errno));
            continue;
        }
        const uint64_t arrival = ToNs(Now());
        host.Feed(datagram, size_t(n), arrival,
                  [&](const uint8_t* answer, size_t length)
                  {
                      if (sendto(fd, answer, length, 0, reinterpret_cast<const sockaddr*>(&sender),
                                 senderLength) < 0)
                          host.Log("send failed: " + Errno(errno));
                  });
    }
    close(fd);
    return host.Fatal() ? EXIT_FATAL : 0;
}

int RunPty(CSimHost& host)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    {
        std::fprintf(stderr, "tovik-bootsim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return SIM_EXIT_SETUP;
    }
    char path[256] = {};
    if (ptsname_r(master, path, sizeof path) != 0)
    {
        std::fprintf(stderr, "tovik-bootsim: cannot name the pseudo-terminal: %s\n", std::strerror(errno));
        return SIM_EXIT_SETUP;
    }
    // Held open for our whole life: the master then never sees a hang-up when the loader
    // closes and reopens the port, and the line settings persist between its opens.
    const int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
    {
        std::fprintf(stderr, "tovik-bootsim: cannot open %s: %s\n", path, std::strerror(errno));
        return SIM_EXIT_SETUP;
    }
    termios settings{};
    if (tcgetattr(slave, &settings) == 0)
    {
        cfmakeraw(&settings);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        tcsetattr(slave, TCSANOW, &settings);
    }
    // Non-blocking, so a full queue (nobody reading the slave) cannot wedge the simulator.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    PrintFirstLine(path);

    auto send = [&](const uint8_t* answer, size_t length)
    {
        size_t done = 0;
        while (done < length)
        {
            const ssize_t written = write(master, answer + done, length - done);
            if (written >= 0)
            {
                done += size_t(written);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                host.Log("write failed: " + Errno(errno));
                return;
            }
            const timespec limit{1, 0};
            bool ready = false;
            if (!host.WaitFd(master, POLLOUT, &limit, ready))
                return;
            if (!ready)
            {
                host.Log("answer dropped: nobody reads the pseudo-terminal");
                return;
            }
        }
    };

    uint8_t buffer[4096];
    while (host.WaitReadable(master))
    {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            if (errno == EIO)
            {
                // Only without a slave open; ours is, so this is transient. Do not spin.
                const timespec pause{0, 10000000};
                bool ignored = false;
                host.WaitFd(-1, 0, &pause, ignored);
                continue;
            }
            host.Log("read failed: " + Errno(errno));
            break;
        }
        host.Feed(buffer, size_t(n), ToNs(Now()), send);
    }
    close(slave);
    close(master);
    return host.Fatal() ? EXIT_FATAL : 0;
}
} // namespace

int RunSimHost(const SimConfig& config)
{
    if (!config.dumpPath.empty())
    {
        const std::string refusal = DumpRefusal(config.dumpPath);
        if (!refusal.empty())
        {
            std::fprintf(stderr, "tovik-bootsim: cannot write dump %s: %s\n", config.dumpPath.c_str(),
                         refusal.c_str());
            return SIM_EXIT_SETUP;
        }
    }
    // SIGINT/SIGTERM stay blocked except inside the waits, which let them in atomically.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    CSimHost host(config, waitMask);
    const int status = config.transport == SimTransport::Pty ? RunPty(host) : RunUdp(config, host);
    if (status == SIM_EXIT_SETUP)
        return status;
    host.Dump();
    host.Log("stopped");
    return status;
}
