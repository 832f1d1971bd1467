#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/BootSim.h"
#include "sim/BootSimArgs.h"

// Exit status when the arguments, the dump file or the transport cannot be set up.
constexpr int SIM_EXIT_SETUP = 2;

// Serves the simulated bootloader on the transport `config` names until SIGINT or SIGTERM:
// prints where it listens as the first line of standard output, sends answers at their paced
// times, logs each frame to standard error unless quiet, and writes the dump after each verify
// and at the end. Returns the exit status: 0, 1 after a fatal error, SIM_EXIT_SETUP when the
// dump file cannot be written or the transport could not be set up.
int RunSimHost(const SimConfig& config);

// Monotonic time in nanoseconds, the clock of every wait and log stamp.
uint64_t SimNowNs();

// What every transport shares: the simulator, the pacing of its answers, the log and the dump.
class CSimHost
{
public:
    using SendFn = std::function<void(const uint8_t*, size_t)>;

    explicit CSimHost(const SimConfig& config);

    // Feeds one read's bytes; answers go out through `send` at their paced times.
    void Feed(const uint8_t* bytes, size_t n, uint64_t arrivalNs, const SendFn& send);
    // A line of the request log (left out when quiet), stamped with the time since the start.
    void Log(const std::string& text);
    // A line for standard error whether quiet or not.
    void LogAlways(const std::string& text);
    // Writes the flash window to the dump file, if one was named.
    void Dump();
    // A wait or read failed for good: the program ends with status 1.
    void SetFatal() { m_fatal = true; }
    bool Fatal() const { return m_fatal; }

private:
    void OnEvent(const SimEvent& event, uint64_t arrivalNs, const SendFn& send);

    SimConfig m_config;
    CBootSim m_sim;
    uint64_t m_startNs;
    uint64_t m_lineFreeNs = 0;
    uint64_t m_frames = 0;
    bool m_fatal = false;
};
