#include "protocol/LoaderSink.h"

void CLoaderEventQueue::Push(LoaderEvent event)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Signalled after the lock is released, so a woken reader need not wait for the mutex again.
    m_ready.notify_one();
}

void CLoaderEventQueue::PostLoaderResponse(const LoaderResponse& response)
{
    Push(LoaderEvent::AnswerOf(response));
}

void CLoaderEventQueue::PostLoaderNoResponse(uint8_t command)
{
    Push(LoaderEvent::NoAnswerTo(command));
}

void CLoaderEventQueue::PostDeviceLost(const std::string& devicePath)
{
    LoaderEvent event;
    event.kind = LoaderEvent::Kind::DeviceLost;
    event.devicePath = devicePath;
    Push(std::move(event));
}

void CLoaderEventQueue::PostOperatorMessage(const OperatorMessage& message)
{
    LoaderEvent event;
    event.kind = LoaderEvent::Kind::OperatorMessage;
    event.message = message;
    Push(std::move(event));
}

std::optional<LoaderEvent> CLoaderEventQueue::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wake-ups and events queued before the call, which return
    // without waiting.
    if (!m_ready.wait_for(lock, timeout, [this] { return !m_events.empty(); }))
    {
        return std::nullopt;
    }
    LoaderEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

// Wait without the waiting: an empty queue gives nullopt at once.
std::optional<LoaderEvent> CLoaderEventQueue::TryPop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_events.empty())
    {
        return std::nullopt;
    }
    LoaderEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void CLoaderEventQueue::Clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.clear();
}
