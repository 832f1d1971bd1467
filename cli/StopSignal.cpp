#include "cli/StopSignal.h"
#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace
{
std::atomic<int> g_stopSignal{0};

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
} // namespace

void InstallStopSignals()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // Blocked here, before any worker starts, so every later thread inherits
                       // the mask and one thread takes the signals synchronously: no thread can
                       // sit on a pending stop while the others wait out their time-outs.
                       const sigset_t set = StopSet();
                       pthread_sigmask(SIG_BLOCK, &set, nullptr);
                       std::thread(
                           [set]
                           {
                               for (;;)
                               {
                                   int signal = 0;
                                   if (sigwait(&set, &signal) == 0)
                                       g_stopSignal.store(signal, std::memory_order_relaxed);
                               }
                           })
                           .detach();
                   });
}

bool StopSignalled()
{
    return g_stopSignal.load(std::memory_order_relaxed) != 0;
}
