// How often the worker of a connected, idle engine wakes up: an engine that has opened its link
// to tovik-bootsim and had its version command answered then does nothing for 10 s, and the
// worker thread's voluntary context switches over those 10 s count its wake-ups. Over UDP
// loopback and over a pseudo-terminal; target at most 20 a second.
// Exit status 1 when a link misses the target or a run fails.
#include "common/Commands.h"
#include "harness/SimProcess.h"
#include "links/LinkFactory.h"
#include "links/SerialLink.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"

#include <arpa/inet.h>
#include <dirent.h>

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

std::set<std::string> ThreadIds()
{
    std::set<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ids.insert(entry->d_name);
        closedir(tasks);
    }
    return ids;
}

// The thread's voluntary context switches so far, or -1.
long VoluntarySwitches(const std::string& threadId)
{
    std::ifstream status("/proc/self/task/" + threadId + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    return -1;
}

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

    CLoaderEventQueue events;
    CLoaderEngine engine;
    if (!engine.OpenLink(MakeLink(settings)))
    {
        std::fprintf(stderr, "idle_bench: %s link did not open\n", name);
        return -1;
    }
    const std::set<std::string> before = ThreadIds();
    engine.StartWorker(&events);
    std::string worker;
    for (const std::string& id : ThreadIds())
        if (before.count(id) == 0)
            worker = id;
    engine.PrepareCommand(CMD_GET_VERSION, 30, 200);
    const auto answer = events.Wait(std::chrono::seconds(10));
    if (worker.empty() || !answer || answer->kind != LoaderEvent::Kind::Response)
    {
        std::fprintf(stderr, "idle_bench: %s: no version answer\n", name);
        return -1;
    }

    const long first = VoluntarySwitches(worker);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(IDLE_TIME);
    const long last = VoluntarySwitches(worker);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.StopWorker();
    engine.CloseLink();
    if (first < 0 || last < 0)
    {
        std::fprintf(stderr, "idle_bench: cannot read the worker's context switches\n");
        return -1;
    }
    const double perSecond = double(last - first) / seconds;
    std::printf("%s: %ld worker wake-ups in %.1f s idle, %.1f a second (target <= %.0f)\n", name,
                last - first, seconds, perSecond, TARGET_PER_SECOND);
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
