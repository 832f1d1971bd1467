#pragma once
#include "links/ByteLink.h"
#include <atomic>

// A link whose arrivals cannot be watched is looked at again this often.
inline constexpr int UNWATCHED_LINK_POLL_MS = 1;

// What the engine's worker sleeps on between its passes: the link's arrivals, a wake-up that
// other threads raise, and the time until the next deadline. The policy is the same everywhere;
// the wake-up and the wait itself come from the platform's folder.
class CLinkWait
{
public:
    CLinkWait();
    ~CLinkWait();
    CLinkWait(const CLinkWait&) = delete;
    CLinkWait& operator=(const CLinkWait&) = delete;

    // Any thread: ends the wait in progress, or the next one.
    void Wake();
    // Worker, at its start: forgets trouble seen on an earlier link.
    void Reset() { m_linkTrouble = false; }
    // Worker: true (and the wake-up is taken) when Wake was called since the last wait.
    bool TakeWake();
    // True when the worker hears of arrivals on `link` (nullptr: none) and of wake-ups, so it
    // may sleep until an exact deadline; false when it has to look again shortly.
    bool Watches(const IByteLink* link) const;
    // Worker: sleeps until `link` has bytes, `workMs` pass (< 0: no bound) or Wake is called.
    // Returns how long the next read may wait: a link that waits in its reads is not slept on
    // here, its next read is the wait.
    int Wait(IByteLink* link, int workMs);
    // Worker: gives this processor to whoever else is ready (a peer still writing its reply),
    // for no longer than the system's own turn.
    static void LetOthersRun();

private:
    // The platform's part: the wake-up, and a wait on it and on `link` (NO_WAIT_HANDLE: the
    // wake-up alone) for at most timeoutMs (< 0: no bound). Returns true when the link's handle
    // reported an error or a hang-up.
    bool CanWake() const { return m_wake != NO_WAIT_HANDLE; }
    void DrainWake();
    bool Block(LinkWaitHandle link, int timeoutMs);

    LinkWaitHandle m_wake = NO_WAIT_HANDLE; // without it the worker looks for work every millisecond
    std::atomic<bool> m_wakePending{false};
    // The link's handle reported an error or hang-up: wait on it again only after a read wait.
    bool m_linkTrouble = false;
};
