#pragma once
#include <functional>
#include <memory>
#include <string>

// One change of a device as the system announces it.
struct DeviceEvent
{
    std::string action; // "add", "remove", "change", ...
    std::string node;   // the device node (/dev/hidrawN); empty when the event names none
};

// Where a watcher's events come from: the system's hidraw events, or a test's.
class IDeviceEvents
{
public:
    virtual ~IDeviceEvents() = default;
    // Readable while events wait.
    virtual int Fd() const = 0;
    // Takes the next waiting event; false when none waits. Never blocks.
    virtual bool Next(DeviceEvent& event) = 0;
};

// The system's hidraw events (libudev's monitor); nullptr where it has none to give (no udev,
// Windows).
std::unique_ptr<IDeviceEvents> OpenSystemDeviceEvents();

// Reports removals (and, for a command line waiting for a board, additions) of hidraw devices.
// Exposes a descriptor that becomes readable when events wait: the window watches it with a
// QSocketNotifier, the command line polls it. Without the system's events, Start() fails and
// nothing else breaks.
class CDeviceWatcher
{
public:
    CDeviceWatcher() = default;
    ~CDeviceWatcher() = default;
    CDeviceWatcher(const CDeviceWatcher&) = delete;
    CDeviceWatcher& operator=(const CDeviceWatcher&) = delete;

    // Watches the system's events; true at once when already watching.
    bool Start();
    // Watches `events` instead, dropping any watched so far; false (and stopped) without any.
    bool Start(std::unique_ptr<IDeviceEvents> events);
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
    std::unique_ptr<IDeviceEvents> m_events;
};
