#include "links/DeviceWatcher.h"

#include <chrono>
#include <thread>

// Windows reports device changes to windows, not to a descriptor: without a watcher the
// command line finds a removed board through its failed reads, as it does without udev.
std::unique_ptr<IDeviceEvents> OpenSystemDeviceEvents()
{
    return nullptr;
}

void CDeviceWatcher::Await(int ms) const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
