#pragma once
// Something the engine's wait can sleep on, raised and lowered by the test: a pipe (POSIX) or an
// event (Windows). One backend per system (support/posix, support/win32).
#include "links/ByteLink.h"

class CReadyHandle
{
public:
    CReadyHandle();
    ~CReadyHandle();
    CReadyHandle(const CReadyHandle&) = delete;
    CReadyHandle& operator=(const CReadyHandle&) = delete;

    // NO_WAIT_HANDLE when it could not be made (the test then fails).
    LinkWaitHandle Handle() const;
    // True when it is ready from now on, until Lower.
    bool Raise();
    bool Lower();

private:
    [[maybe_unused]] int m_pipe[2] = {-1, -1};                // POSIX
    [[maybe_unused]] LinkWaitHandle m_event = NO_WAIT_HANDLE; // Windows
};
