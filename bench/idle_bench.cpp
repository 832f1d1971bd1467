// How often the worker of a connected, idle engine wakes up: an engine that has opened its link
// to tovik-bootsim and had its version command answered then does nothing for 10 s, and the
// worker thread's voluntary context switches over those 10 s count its wake-ups. Over UDP
// loopback and over a pseudo-terminal; target at most 20 a second.
// Exit status 1 when a link misses the target or a run fails.
#include "BenchRuns.h"
#include "common/Commands.h"
#include "harness/SimProcess.h"
#include "links/LinkFactory.h"
#include "links/SerialLink.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr auto IDLE_TIME = std::chrono::seconds(10);
constexpr double TARGET_PER_SECOND = 20;

// Wake-ups a second of the idle worker, or a negative value when the run failed.
double IdleWakeups(const char* name, const std::vector<std::string>& simArgs, LinkKind kind)
{
    CSimProcess sim;
    if (!sim.Start(simArgs))
    {
        std::fprintf(stderr, "idle_bench: simulator did not start\n");
        return -1;
    }
    const LinkSettings settings = kind == LINK_SERIAL
                                      ? LinkSettings::Serial(sim.PtyPath(), CSerialLink::BaudIndex(115200))
                                      : LinkSettings::Udp(sim.UdpPort(), htonl(INADDR_LOOPBACK));
    const IdleResult idle = IdleWorkerWakeups(settings, IDLE_TIME);
    if (idle.wakeups < 0)
    {
        std::fprintf(stderr, "idle_bench: %s: the link did not open, or no version answer\n", name);
        return -1;
    }
    const double perSecond = double(idle.wakeups) / idle.seconds;
    std::printf("%s: %ld worker wake-ups in %.1f s idle, %.1f a second (target <= %.0f)\n", name,
                idle.wakeups, idle.seconds, perSecond, TARGET_PER_SECOND);
    return perSecond;
}
} // namespace

int main()
{
    const double udp = IdleWakeups("udp loopback", {"--udp", "127.0.0.1:0", "--quiet"}, LINK_UDP);
    const double serial = IdleWakeups("serial pty", {"--pty", "--quiet"}, LINK_SERIAL);
    const bool ok = udp >= 0 && serial >= 0 && udp <= TARGET_PER_SECOND && serial <= TARGET_PER_SECOND;
    return ok ? 0 : 1;
}
