#include "cli/StopSignal.h"
#include "common/posix/StopSignals.h"
#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace
{
std::atomic<int> g_stopSignal{0};
} // namespace

void InstallStopSignals()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // One thread takes them synchronously: none can sit on a pending stop
                       // while the others wait out their time-outs.
                       const sigset_t set = BlockStopSignals();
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
    // No signal has the number 0, so 0 means none yet. Nothing resets the value: once seen, a stop
    // stays reported.
    return g_stopSignal.load(std::memory_order_relaxed) != 0;
}

const char* StopSignalNames()
{
    return "SIGINT, SIGTERM, SIGHUP";
}
