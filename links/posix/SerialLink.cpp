#include "links/SerialLink.h"

#include "common/LogTexts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int SERIAL_READ_WAIT_MS = 5;
constexpr int SERIAL_WRITE_BASE_MS = 500;

int AsFd(intptr_t handle)
{
    return static_cast<int>(handle);
}

constexpr speed_t kBaudSpeeds[SERIAL_BAUD_COUNT] = {B9600, B19200, B38400, B57600, B115200};

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

std::string LinkTargetName(const std::string& linkPath)
{
    char target[PATH_MAX];
    ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

// USB adapters always count; ttyS* only with a real device behind it, because the kernel
// lists placeholder 8250 ports (driver "serial8250") whether or not a UART exists.
bool IsPresentSerialPort(const std::string& name)
{
    const std::string sysDevice = "/sys/class/tty/" + name + "/device";
    struct stat st
    {
    };
    if (::stat(sysDevice.c_str(), &st) != 0)
        return false;
    if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM"))
        return true;
    if (StartsWith(name, "ttyS"))
        return LinkTargetName(sysDevice + "/driver") != "serial8250";
    return false;
}

// "ttyUSB10" after "ttyUSB9": prefix by text, then the number by value.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), INT_MAX)) : 0;
}

} // namespace

// Reads and writes go straight to the descriptor here.
struct CSerialLink::PortIo
{
};

CSerialLink::CSerialLink(const LinkSettings& settings) : m_settings(settings)
{
    RefreshPorts();
}

CSerialLink::~CSerialLink()
{
    Close();
}

void CSerialLink::RefreshPorts()
{
    std::vector<SerialPortEntry> ports;
    if (DIR* dir = ::opendir("/sys/class/tty"))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            std::string name = entry->d_name;
            if (name.size() + 6 >= SERIAL_PORT_NAME_SIZE || !IsPresentSerialPort(name))
                continue;
            if (::access(("/dev/" + name).c_str(), F_OK) == 0)
                ports.push_back({"/dev/" + name, {}});
        }
        ::closedir(dir);
    }
    FillPorts(std::move(ports));
}

int CSerialLink::ReadWaitMs() const
{
    return SERIAL_READ_WAIT_MS;
}

bool CSerialLink::OpenPath(const char* devicePath)
{
    const int baudIndex = m_settings.baudIndex;
    if (BaudRate(baudIndex) == 0)
        return Refuse(LogText::SerialSetupFailed, EINVAL);

    // O_NONBLOCK: do not wait for carrier on open. It stays set so that a write held up by
    // flow control can still give up on time; reads and writes poll first.
    int fd;
    do
    {
        fd = ::open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Refuse(LogText::SerialOpenFailed, errno);

    // Exclusive use, as the port would be unshared elsewhere: flock catches cooperating
    // programs (and root, which TIOCEXCL lets through), TIOCEXCL everybody else.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int cause = (errno == EWOULDBLOCK) ? EBUSY : errno;
        ::close(fd);
        return Refuse(LogText::SerialOpenFailed, cause);
    }
    ::ioctl(fd, TIOCEXCL);

    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
    {
        const int cause = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return Refuse(LogText::SerialSetupFailed, cause);
    }

    // Raw 8N1; hardware flow control (CRTSCTS) stays as the port had it. XON/XOFF cannot:
    // frames carry 0x11 and 0x13 unescaped, and Linux turns IXON on by default, so the line
    // discipline would swallow those bytes and stall our output.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                               INPCK | IXON | IXOFF | IXANY);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, kBaudSpeeds[baudIndex]);
    ::cfsetospeed(&settings, kBaudSpeeds[baudIndex]);

    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
    {
        const int cause = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return Refuse(LogText::SerialSetupFailed, cause);
    }

    // Pseudo-terminals have no modem lines (ENOTTY/EINVAL): nothing to raise there.
    int rts = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &rts);

    // Bytes left over from an earlier session (an answer that arrived after the last close)
    // would otherwise be taken for an answer to this one.
    ::tcflush(fd, TCIOFLUSH);

    m_fd = fd;
    m_lastErrno = 0;
    m_hungUp.store(false, std::memory_order_relaxed);
    return true;
}

bool CSerialLink::Close()
{
    if (m_fd < 0)
        return false;
    ::ioctl(AsFd(m_fd), TIOCNXCL);
    int result = ::close(AsFd(m_fd));
    m_fd = -1;
    return result == 0;
}

bool CSerialLink::Write(const uint8_t* data, int32_t length)
{
    if (m_fd < 0 || length < 0 || (data == nullptr && length > 0))
        return false;

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(SERIAL_WRITE_BASE_MS + static_cast<int64_t>(length));
    size_t done = 0;
    const size_t total = static_cast<size_t>(length);
    while (done < total)
    {
        ssize_t n = ::write(AsFd(m_fd), data + done, total - done);
        if (n > 0)
        {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO)
            m_hungUp.store(true, std::memory_order_relaxed); // the other end is gone
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;

        int left = MillisecondsLeft(deadline);
        if (left == 0)
            return false; // the rest of the frame stays unsent; the engine resends
        pollfd p{AsFd(m_fd), POLLOUT, 0};
        int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && (p.revents & (POLLERR | POLLNVAL)))
            return false;
    }
    return true;
}

uint16_t CSerialLink::Read(uint8_t* buffer, int32_t size, int waitMs)
{
    return ReadWithin(buffer, size, waitMs < 0 ? SERIAL_READ_WAIT_MS : waitMs);
}

uint16_t CSerialLink::ReadWithin(uint8_t* buffer, int32_t size, int waitMs)
{
    if (m_fd < 0 || buffer == nullptr || size <= 0)
        return 0;

    // The descriptor does not block: without a wait, the read itself says whether bytes are here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (waitMs > 0)
    {
        pollfd p{AsFd(m_fd), POLLIN, 0};
        int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready > 0)
            break;
        if (ready == 0 || errno != EINTR)
            return 0;
    }

    const size_t want = static_cast<size_t>(std::min<int32_t>(size, UINT16_MAX));
    ssize_t n;
    do
    {
        n = ::read(AsFd(m_fd), buffer, want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
    {
        // A hung-up terminal reads as empty, as an idle one does; only its poll tells them apart.
        pollfd p{AsFd(m_fd), POLLIN, 0};
        if ((n < 0 && errno == EIO) || (n == 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0))
            m_hungUp.store(true, std::memory_order_relaxed);
        return 0;
    }
    m_hungUp.store(false, std::memory_order_relaxed);
    return static_cast<uint16_t>(n);
}

LinkWaitHandle CSerialLink::WaitHandle() const
{
    return AsFd(m_fd);
}
