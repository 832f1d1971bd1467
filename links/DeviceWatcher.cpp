/*
 * Holds one event source, whose presence is the started state, and sorts its waiting events into
 * removal and addition callbacks.
 */
#include "links/DeviceWatcher.h"

bool CDeviceWatcher::Start()
{
    return m_events != nullptr || Start(OpenSystemDeviceEvents());
}

bool CDeviceWatcher::Start(std::unique_ptr<IDeviceEvents> events)
{
    m_events = std::move(events);
    return m_events != nullptr;
}

void CDeviceWatcher::Stop()
{
    m_events.reset();
}

int CDeviceWatcher::Fd() const
{
    return m_events != nullptr ? m_events->Fd() : -1;
}

void CDeviceWatcher::Drain(const std::function<void(const std::string& deviceNode)>& onRemoved,
                           const std::function<void(const std::string& deviceNode)>& onAdded)
{
    if (m_events == nullptr)
        return;
    DeviceEvent event;
    // Takes events until none waits, since one left behind would keep the descriptor readable.
    // Other actions such as "change" are taken and dropped.
    while (m_events->Next(event))
    {
        if (event.node.empty())
            continue;
        if (event.action == "remove" && onRemoved)
            onRemoved(event.node);
        else if (event.action == "add" && onAdded)
            onAdded(event.node);
    }
}
