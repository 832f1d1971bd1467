/*
 * Runs the simulator from start to stop: checks the dump path, readies signal handling, then hands
 * control to one transport loop. That loop passes received bytes to CSimHost, whose simulator
 * turns them into events; each is logged, may write the dump, and may be answered through the
 * transport's send callback. The pacing sleeps happen inside that callback, so answers leave in
 * event order.
 */
#include "sim/SimHost.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "hexfile/FlashImage.h"
#include "sim/SimHostSystem.h"

namespace
{
constexpr int EXIT_FATAL = 1;

// Flushed at once, since a piped stdout is buffered and a waiting parent process would not see the
// line.
void PrintFirstLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int RunUdp(const SimConfig& config, CSimHost& host)
{
    CSimUdpSocket socket;
    const std::string refusal = socket.Open(config.host, config.port);
    if (!refusal.empty())
    {
        std::fprintf(stderr, "tovik-bootsim: %s\n", refusal.c_str());
        return SIM_EXIT_SETUP;
    }
    // Asks the socket for its port: with port 0 configured, only the socket knows the real one.
    PrintFirstLine("udp " + config.host + ":" + std::to_string(socket.Port()));

    // Larger than the biggest UDP payload over IPv4, so no datagram is cut short; static keeps it
    // off the stack.
    static uint8_t datagram[65536];
    while (socket.WaitReadable(host))
    {
        const long long n = socket.Receive(datagram, sizeof datagram, host);
        if (n < 0)
            continue;
        host.Feed(datagram, size_t(n), SimNowNs(),
                  [&](const uint8_t* answer, size_t length) { socket.Reply(answer, length, host); });
    }
    // The wait returns false both for a stop request and for a failure; the fatal flag tells them
    // apart.
    return host.Fatal() ? EXIT_FATAL : 0;
}
} // namespace

uint64_t SimNowNs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

CSimHost::CSimHost(const SimConfig& config) : m_config(config), m_sim(config.options), m_startNs(SimNowNs())
{
}

void CSimHost::Feed(const uint8_t* bytes, size_t n, uint64_t arrivalNs, const SendFn& send)
{
    m_sim.Feed(bytes, n, [&](const SimEvent& event) { OnEvent(event, arrivalNs, send); });
}

void CSimHost::Log(const std::string& text)
{
    if (m_config.quiet)
        return;
    const uint64_t elapsed = SimNowNs() - m_startNs;
    std::fprintf(stderr, "bootsim [%7.3f] %s\n", double(elapsed) / 1e9, text.c_str());
    std::fflush(stderr);
}

void CSimHost::LogAlways(const std::string& text)
{
    std::fprintf(stderr, "bootsim: %s\n", text.c_str());
    std::fflush(stderr);
}

void CSimHost::Dump()
{
    if (m_config.dumpPath.empty())
        return;
    const std::string failure = WriteDump(m_config.dumpPath, m_sim.Flash(), FLASH_IMAGE_SIZE);
    if (!failure.empty())
        LogAlways(failure);
}

void CSimHost::OnEvent(const SimEvent& event, uint64_t arrivalNs, const SendFn& send)
{
    ++m_frames;
    Log("#" + std::to_string(m_frames) + " " + event.text);
    if (event.verified)
        Dump(); // before the answer, so whoever reads the answer finds the dump in place
    // Logged and counted, but sends nothing and leaves the line time alone.
    if (!event.processed)
        return;
    // Answers never overlap on the line: one leaves after the one before has gone.
    uint64_t deadline = arrivalNs + event.delayNs;
    if (deadline < m_lineFreeNs)
        deadline = m_lineFreeNs;
    if (!SleepUntil(deadline))
        return;
    for (int copy = 0; copy < event.answerCopies; ++copy)
    {
        if (copy > 0)
        {
            deadline += event.answerWireNs;
            if (!SleepUntil(deadline))
                return;
        }
        send(event.answer, event.answerLength);
    }
    // The deadline is now the last copy's start. Two copies from 8 ms at 2 ms each leave at 8 and
    // 10, freeing the line at 12.
    m_lineFreeNs = deadline + (event.answerCopies > 0 ? event.answerWireNs : 0);
}

int RunSimHost(const SimConfig& config)
{
    if (!config.dumpPath.empty())
    {
        const std::string refusal = DumpRefusal(config.dumpPath);
        if (!refusal.empty())
        {
            std::fprintf(stderr, "tovik-bootsim: cannot write dump %s: %s\n", config.dumpPath.c_str(),
                         refusal.c_str());
            return SIM_EXIT_SETUP;
        }
    }
    // Before the transport announces itself, so a stop signal sent right after still reaches the
    // final dump.
    SetUpProcess();

    CSimHost host(config);
    const int status = config.transport == SimTransport::Pty ? ServePty(host) : RunUdp(config, host);
    // Nothing was served, so an existing dump file is left as it was.
    if (status == SIM_EXIT_SETUP)
        return status;
    host.Dump();
    host.Log("stopped");
    return status;
}
