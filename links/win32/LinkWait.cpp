#include "links/LinkWait.h"

#include <windows.h>

// Manual reset: the wake-up stays raised until the worker takes it, as a counter would.
CLinkWait::CLinkWait() : m_wake(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CLinkWait::~CLinkWait()
{
    if (m_wake != NO_WAIT_HANDLE)
        CloseHandle(m_wake);
}

void CLinkWait::Wake()
{
    m_wakePending.store(true, std::memory_order_release);
    if (m_wake != NO_WAIT_HANDLE)
        SetEvent(m_wake);
}

void CLinkWait::DrainWake()
{
    if (m_wake != NO_WAIT_HANDLE)
        ResetEvent(m_wake);
}

bool CLinkWait::Block(LinkWaitHandle link, int timeoutMs)
{
    HANDLE watched[2] = {};
    DWORD count = 0;
    if (m_wake != NO_WAIT_HANDLE)
        watched[count++] = m_wake;
    if (link != NO_WAIT_HANDLE)
        watched[count++] = link;
    const DWORD bound = timeoutMs < 0 ? INFINITE : DWORD(timeoutMs);
    if (count == 0)
    {
        Sleep(bound);
        return false;
    }
    const DWORD ready = WaitForMultipleObjects(count, watched, FALSE, bound);
    if (ready == WAIT_FAILED)
    {
        // A handle closed under the wait: the passes look for themselves, not at once again.
        return link != NO_WAIT_HANDLE;
    }
    if (m_wake != NO_WAIT_HANDLE && ready == WAIT_OBJECT_0)
    {
        m_wakePending.store(false, std::memory_order_relaxed);
        DrainWake();
    }
    return false;
}

void CLinkWait::LetOthersRun()
{
    SwitchToThread();
}
