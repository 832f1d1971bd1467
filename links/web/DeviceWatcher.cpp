#include "links/DeviceWatcher.h"

// The browser tells a page of a removed device by its own event (WebHID's disconnect), which the
// page hands to the window's logic; there are no system events to watch.
std::unique_ptr<IDeviceEvents> OpenSystemDeviceEvents()
{
    return nullptr;
}

void CDeviceWatcher::Await(int) const {}
