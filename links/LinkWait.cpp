#include "links/LinkWait.h"

#include <algorithm>

namespace
{
// An idle link that waits in its reads is read in slices this long: nothing else can end such a
// read, so this is what a newly prepared command may wait for the read in progress.
constexpr int IDLE_READ_SLICE_MS = 20;
// A handle in error or hung up stays ready, so waiting on it would spin: the next wait leaves it
// out and sleeps this long instead.
constexpr int LINK_TROUBLE_WAIT_MS = 10;

bool IsOpen(const IByteLink* link)
{
    return link != nullptr && link->IsOpen();
}
} // namespace

bool CLinkWait::TakeWake()
{
    if (!m_wakePending.exchange(false, std::memory_order_acq_rel))
        return false;
    DrainWake();
    return true;
}

bool CLinkWait::Watches(const IByteLink* link) const
{
    const bool unwatchable = IsOpen(link) && link->WaitHandle() == NO_WAIT_HANDLE && !link->WaitsInRead();
    return CanWake() && !unwatchable;
}

int CLinkWait::Wait(IByteLink* link, int workMs)
{
    if (workMs == 0)
        return 0;

    // A device that went away has nothing more to wait for in a read.
    if (IsOpen(link) && link->WaitsInRead() && link->Gone() == LinkGone::No && CanWake())
    {
        // While a command waits for its answer, a newly prepared one would only go out at that
        // command's deadline anyway.
        return workMs < 0 ? IDLE_READ_SLICE_MS : std::min(workMs, link->ReadWaitMs());
    }

    int timeoutMs = workMs;
    auto bound = [&timeoutMs](int limit) { timeoutMs = timeoutMs < 0 ? limit : std::min(timeoutMs, limit); };
    if (!Watches(link))
        bound(UNWATCHED_LINK_POLL_MS);
    LinkWaitHandle handle = link != nullptr ? link->WaitHandle() : NO_WAIT_HANDLE;
    if (m_linkTrouble)
    {
        bound(LINK_TROUBLE_WAIT_MS);
        handle = NO_WAIT_HANDLE;
        m_linkTrouble = false;
    }
    if (Block(handle, timeoutMs))
    {
        // A hung-up terminal polls ready for ever: do not spin on it.
        m_linkTrouble = true;
    }
    return 0;
}
