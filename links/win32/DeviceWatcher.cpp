#include "links/DeviceWatcher.h"

#include <chrono>
#include <thread>

// Windows reports device changes to windows, not to a descriptor: without a watcher the
// command line finds a removed board through its failed reads, as it does without udev.
CDeviceWatcher::~CDeviceWatcher()
{
    Stop();
}

bool CDeviceWatcher::Start()
{
    return false;
}

void CDeviceWatcher::Stop() {}

int CDeviceWatcher::Fd() const
{
    return -1;
}

void CDeviceWatcher::Drain(const std::function<void(const std::string& deviceNode)>&,
                           const std::function<void(const std::string& deviceNode)>&)
{
}

void CDeviceWatcher::Await(int ms) const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
