#include "cli/StopSignal.h"
#include <atomic>
#include <csignal>

namespace
{
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

extern "C" void OnStopSignal(int signal)
{
    g_stopSignal.store(signal, std::memory_order_relaxed);
}
} // namespace

void InstallStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopSignalled()
{
    return g_stopSignal.load(std::memory_order_relaxed) != 0;
}
