/*
 * Receives udev's hidraw events through a monitor and lets the watcher sleep on that monitor's
 * descriptor. OpenSystemDeviceEvents hands out a source only after Open succeeded, so Fd and Next
 * can count on a monitor. Await takes no event off the queue; Next does, one per call.
 */
#include "links/DeviceWatcher.h"

#include <chrono>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <thread>

namespace
{
// udev's announcements of hidraw devices, as its monitor takes them (from a root sender, with
// udev's header).
class CUdevEvents final : public IDeviceEvents
{
public:
    CUdevEvents() = default;
    CUdevEvents(const CUdevEvents&) = delete;
    CUdevEvents& operator=(const CUdevEvents&) = delete;
    // Also cleans up after an Open that failed halfway, hence the null checks.
    ~CUdevEvents() override
    {
        if (m_monitor != nullptr)
            udev_monitor_unref(m_monitor);
        if (m_udev != nullptr)
            udev_unref(m_udev);
    }

    bool Open()
    {
        m_udev = udev_new();
        if (m_udev == nullptr)
            return false;
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        // The filter has to be in place before receiving starts.
        if (m_monitor == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0)
            return false;
        // Next must never block, whoever owns the loop around it.
        const int fd = udev_monitor_get_fd(m_monitor);
        // O_NONBLOCK is added to the flags already set, because F_SETFL replaces them all.
        const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) >= 0;
    }

    int Fd() const override { return udev_monitor_get_fd(m_monitor); }

    bool Next(DeviceEvent& event) override
    {
        udev_device* device = udev_monitor_receive_device(m_monitor);
        if (device == nullptr)
            return false;
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        // Both strings belong to the device, so they are taken before it is released; a missing
        // one becomes "".
        event.action = action != nullptr ? action : "";
        event.node = node != nullptr ? node : "";
        udev_device_unref(device);
        return true;
    }

private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
};
} // namespace

std::unique_ptr<IDeviceEvents> OpenSystemDeviceEvents()
{
    auto events = std::make_unique<CUdevEvents>();
    if (!events->Open())
        return nullptr;
    return events;
}

void CDeviceWatcher::Await(int ms) const
{
    if (m_events == nullptr)
    {
        // With no event source there is nothing to poll, so the full time passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // An event, a time-out and a signal all just end the wait.
    pollfd wake = {Fd(), POLLIN, 0};
    ::poll(&wake, 1, ms);
}
