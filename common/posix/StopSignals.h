#pragma once
#include <csignal>
#include <pthread.h>

// The signals that ask a front end to stop in order (worker stopped, link closed) rather than
// die: an operator's Ctrl-C, a service manager's SIGTERM, a closed terminal's SIGHUP.
inline sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Blocks them in the calling thread, to be taken synchronously by one reader (sigwait or a
// signalfd). Call before any other thread starts: threads inherit the mask, so none of them
// sits on a pending stop or takes the default action.
inline sigset_t BlockStopSignals()
{
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}
