#include "links/DeviceWatcher.h"

#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <thread>

CDeviceWatcher::~CDeviceWatcher()
{
    Stop();
}

bool CDeviceWatcher::Start()
{
    if (m_monitor != nullptr)
        return true;

    m_udev = udev_new();
    if (m_udev == nullptr)
        return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0)
    {
        Stop();
        return false;
    }

    // Drain must never block, whoever owns the loop around it.
    const int fd = udev_monitor_get_fd(m_monitor);
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        Stop();
        return false;
    }
    return true;
}

void CDeviceWatcher::Stop()
{
    if (m_monitor != nullptr)
    {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
    if (m_udev != nullptr)
    {
        udev_unref(m_udev);
        m_udev = nullptr;
    }
}

int CDeviceWatcher::Fd() const
{
    return m_monitor != nullptr ? udev_monitor_get_fd(m_monitor) : -1;
}

void CDeviceWatcher::Drain(const std::function<void(const std::string& deviceNode)>& onRemoved,
                           const std::function<void(const std::string& deviceNode)>& onAdded)
{
    if (m_monitor == nullptr)
        return;
    while (udev_device* device = udev_monitor_receive_device(m_monitor))
    {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action != nullptr && node != nullptr && std::strcmp(action, "remove") == 0 && onRemoved)
            onRemoved(node);
        if (action != nullptr && node != nullptr && std::strcmp(action, "add") == 0 && onAdded)
            onAdded(node);
        udev_device_unref(device);
    }
}

void CDeviceWatcher::Await(int ms) const
{
    if (m_monitor == nullptr)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    pollfd wake = {Fd(), POLLIN, 0};
    ::poll(&wake, 1, ms);
}
