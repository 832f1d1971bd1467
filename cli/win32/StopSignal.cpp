#include "cli/StopSignal.h"

#include <atomic>
#include <windows.h>

namespace
{
std::atomic<bool> g_stopped{false};

BOOL WINAPI OnConsoleControl(DWORD event)
{
    switch (event)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_stopped.store(true, std::memory_order_relaxed);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        g_stopped.store(true, std::memory_order_relaxed);
        // Windows ends the process when this returns: wait here (the system allows a few
        // seconds) so the run winds down in order and the program's end ends the wait.
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

void InstallStopSignals()
{
    // Ctrl-C, Ctrl-Break and a closed console window stand for SIGINT, SIGTERM and SIGHUP: the
    // handler runs on a thread of its own and only raises the flag.
    static const bool installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
    (void)installed;
}

bool StopSignalled()
{
    return g_stopped.load(std::memory_order_relaxed);
}

const char* StopSignalNames()
{
    return "Ctrl-C, Ctrl-Break, a closed console";
}
