#pragma once
#include <functional>
#include <string>

// Reports removals (and, for a command line waiting for a board, additions) of hidraw devices
// (libudev). Exposes a descriptor that becomes
// readable when events wait: the window watches it with a QSocketNotifier, the command
// line polls it. Without udev, Start() fails and nothing else breaks.
class CDeviceWatcher
{
public:
    CDeviceWatcher() = default;
    ~CDeviceWatcher();
    CDeviceWatcher(const CDeviceWatcher&) = delete;
    CDeviceWatcher& operator=(const CDeviceWatcher&) = delete;

    bool Start();
    void Stop();
    int Fd() const; // -1 when not started
    // Waits up to `ms` milliseconds for events (without a watcher, the whole time); Drain then
    // takes them.
    void Await(int ms) const;
    // Reads the waiting events; calls onRemoved with the device node (/dev/hidrawN) of
    // each removed hidraw device, onAdded (if given) with each added one. Never blocks.
    void Drain(const std::function<void(const std::string& deviceNode)>& onRemoved,
               const std::function<void(const std::string& deviceNode)>& onAdded = {});

private:
    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
};
