#include "links/HidDeviceIo.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
// The handle is the descriptor, kept apart from nullptr (descriptor 0 is a valid one).
int Descriptor(HidHandle device)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(device)) - 1;
}

HidHandle Handle(int fd)
{
    return reinterpret_cast<HidHandle>(static_cast<intptr_t>(fd) + 1);
}
} // namespace

HidHandle HidDeviceOpen(const char* path, int* error)
{
    // Non-blocking: the worker waits in poll, on this descriptor and its wake-up at once.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    int cause = fd < 0 ? errno : 0;
    int descriptorSize = 0;
    if (fd >= 0 && ::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0)
    {
        cause = errno == ENOTTY || errno == EINVAL ? ENODEV : errno; // no hidraw node
        ::close(fd);
    }
    if (cause != 0)
    {
        if (error != nullptr)
            *error = cause;
        return nullptr;
    }
    return Handle(fd);
}

int HidDeviceWrite(HidHandle device, const uint8_t* report, size_t length)
{
    ssize_t written;
    do
        written = ::write(Descriptor(device), report, length);
    while (written < 0 && errno == EINTR);
    return written < 0 ? -1 : static_cast<int>(written);
}

int HidDeviceRead(HidHandle device, uint8_t* data, size_t length, int milliseconds)
{
    const int fd = Descriptor(device);
    if (milliseconds != 0)
    {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, milliseconds);
        if (polled < 0)
            return errno == EINTR ? 0 : -1;
        if (polled == 0)
            return 0;
        if ((ready.revents & POLLIN) == 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return -1; // unplugged
    }
    const ssize_t got = ::read(fd, data, length);
    if (got >= 0)
        return static_cast<int>(got);
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

LinkWaitHandle HidDeviceReadyHandle(HidHandle device)
{
    return Descriptor(device);
}

void HidDeviceClose(HidHandle device)
{
    ::close(Descriptor(device));
}
