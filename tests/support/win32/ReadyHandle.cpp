/*
 * Signals through a manual-reset event that starts unsignaled: a finished wait leaves it set, and
 * repeated raises need only one Lower.
 */
#include "support/ReadyHandle.h"

#include <windows.h>

CReadyHandle::CReadyHandle() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CReadyHandle::~CReadyHandle()
{
    if (m_event != NO_WAIT_HANDLE)
        CloseHandle(m_event);
}

LinkWaitHandle CReadyHandle::Handle() const
{
    return m_event;
}

bool CReadyHandle::Raise()
{
    return SetEvent(m_event) != 0;
}

bool CReadyHandle::Lower()
{
    return ResetEvent(m_event) != 0;
}
