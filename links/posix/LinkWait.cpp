#include "links/LinkWait.h"

#include <sched.h>

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CLinkWait::CLinkWait() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CLinkWait::~CLinkWait()
{
    if (m_wake >= 0)
        ::close(m_wake);
}

void CLinkWait::Wake()
{
    m_wakePending.store(true, std::memory_order_release);
    if (m_wake >= 0)
    {
        const uint64_t one = 1;
        // Can only fail when the counter is full, and a full counter wakes the worker anyway.
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
}

void CLinkWait::DrainWake()
{
    if (m_wake >= 0)
    {
        uint64_t count = 0;
        // One read resets the counter, even after three Wakes; at zero it fails at once instead of
        // blocking.
        [[maybe_unused]] const ssize_t drained = ::read(m_wake, &count, sizeof count);
    }
}

bool CLinkWait::Block(LinkWaitHandle link, int timeoutMs)
{
    pollfd watched[2] = {};
    nfds_t count = 0;
    if (m_wake >= 0)
        watched[count++] = pollfd{m_wake, POLLIN, 0};
    // 1 beside the wake-up, 0 without it.
    const nfds_t linkSlot = count;
    if (link >= 0)
        watched[count++] = pollfd{link, POLLIN, 0};
    const int ready = ::poll(watched, count, timeoutMs);
    if (ready <= 0)
        return false; // time-out, or a signal: the passes look for themselves
    if (m_wake >= 0 && (watched[0].revents & POLLIN) != 0)
    {
        m_wakePending.store(false, std::memory_order_relaxed);
        DrainWake();
    }
    return link >= 0 && (watched[linkSlot].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void CLinkWait::LetOthersRun()
{
    sched_yield();
}
