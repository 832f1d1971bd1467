#include "sim/SimHostSystem.h"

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
#include <cstring>
#include <ctime>

#include "sim/SimHost.h"

namespace
{
volatile sig_atomic_t g_stop = 0;
// The signal mask inside the waits: the stop signals, blocked everywhere else, let in there.
sigset_t g_waitMask;

void OnStopSignal(int)
{
    g_stop = 1;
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

// Waits for `fd` to become ready for `events`; signals are only let in here, so a stop
// request never slips between the flag test and the wait. False when told to stop.
bool WaitFd(CSimHost& host, int fd, short events, const timespec* timeout, bool& ready)
{
    ready = false;
    while (!g_stop)
    {
        pollfd entry{fd, events, 0};
        const int result = ppoll(&entry, 1, timeout, &g_waitMask);
        if (result < 0)
        {
            if (errno == EINTR)
                continue;
            host.Log("poll failed: " + Errno(errno));
            host.SetFatal();
            return false;
        }
        ready = result > 0;
        return true;
    }
    return false;
}

// Waits until `fd` has something to read. False when told to stop or the wait failed.
bool WaitReadable(CSimHost& host, int fd)
{
    bool ready = false;
    while (!ready)
    {
        if (!WaitFd(host, fd, POLLIN, nullptr, ready))
            return false;
    }
    return true;
}
} // namespace

void SetUpOutput() {}

void SetUpProcess()
{
    // SIGINT/SIGTERM stay blocked except inside the waits, which let them in atomically.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &g_waitMask);
    sigdelset(&g_waitMask, SIGINT);
    sigdelset(&g_waitMask, SIGTERM);
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool SleepUntil(uint64_t deadlineNs)
{
    while (!g_stop)
    {
        const uint64_t now = SimNowNs();
        if (now >= deadlineNs)
            return true;
        const timespec remaining = FromNs(deadlineNs - now);
        ppoll(nullptr, 0, &remaining, &g_waitMask);
    }
    return false;
}

// Tries at start what every dump will do, so a dump that cannot be written is refused before
// anyone flashes into the simulator rather than lost at the first verify.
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

std::string WriteDump(const std::string& path, const uint8_t* data, size_t size)
{
    const std::string temp = DumpTempPath(path);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot write dump " + temp + ": " + Errno(errno);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t written = write(fd, data + done, size - done);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            const std::string failure = "cannot write dump " + temp + ": " + Errno(errno);
            close(fd);
            unlink(temp.c_str());
            return failure;
        }
        done += size_t(written);
    }
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0)
    {
        const std::string failure = "cannot write dump " + path + ": " + Errno(errno);
        unlink(temp.c_str());
        return failure;
    }
    return {};
}

CSimUdpSocket::~CSimUdpSocket()
{
    if (m_socket != NO_SOCKET)
        close(int(m_socket));
}

std::string CSimUdpSocket::Open(const std::string& host, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "cannot create a UDP socket: " + Errno(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        const std::string failure =
            "cannot bind udp " + host + ":" + std::to_string(port) + ": " + Errno(errno);
        close(fd);
        return failure;
    }
    m_socket = fd;
    return {};
}

uint16_t CSimUdpSocket::Port() const
{
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(int(m_socket), reinterpret_cast<sockaddr*>(&bound), &boundLength);
    return ntohs(bound.sin_port);
}

bool CSimUdpSocket::WaitReadable(CSimHost& host)
{
    return ::WaitReadable(host, int(m_socket));
}

long long CSimUdpSocket::Receive(uint8_t* buffer, size_t size, CSimHost& host)
{
    static_assert(sizeof m_sender >= sizeof(sockaddr_in));
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t n = recvfrom(int(m_socket), buffer, size, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (n < 0)
    {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            host.Log("receive failed: " + Errno(errno));
        return -1;
    }
    std::memcpy(m_sender, &sender, sizeof sender);
    m_senderLength = senderLength;
    return n;
}

void CSimUdpSocket::Reply(const uint8_t* data, size_t size, CSimHost& host)
{
    sockaddr_in sender{};
    std::memcpy(&sender, m_sender, sizeof sender);
    if (sendto(int(m_socket), data, size, 0, reinterpret_cast<const sockaddr*>(&sender), m_senderLength) < 0)
        host.Log("send failed: " + Errno(errno));
}

int ServePty(CSimHost& host)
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
    std::fputs((std::string(path) + "\n").c_str(), stdout);
    std::fflush(stdout);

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
            if (!WaitFd(host, master, POLLOUT, &limit, ready))
                return;
            if (!ready)
            {
                host.Log("answer dropped: nobody reads the pseudo-terminal");
                return;
            }
        }
    };

    uint8_t buffer[4096];
    while (WaitReadable(host, master))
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
                WaitFd(host, -1, 0, &pause, ignored);
                continue;
            }
            host.Log("read failed: " + Errno(errno));
            break;
        }
        host.Feed(buffer, size_t(n), SimNowNs(), send);
    }
    close(slave);
    close(master);
    return host.Fatal() ? 1 : 0;
}
