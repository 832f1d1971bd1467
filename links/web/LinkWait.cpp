#include "links/LinkWait.h"

// In a page the engine runs no worker (CLoaderEngine::RunTurn): nothing here blocks, and the
// browser's event loop is the wait.
CLinkWait::CLinkWait() = default;

CLinkWait::~CLinkWait() = default;

void CLinkWait::Wake()
{
    m_wakePending.store(true, std::memory_order_release);
}

void CLinkWait::DrainWake() {}

bool CLinkWait::Block(LinkWaitHandle, int)
{
    m_wakePending.store(false, std::memory_order_relaxed);
    return false;
}

void CLinkWait::LetOthersRun() {}
