#pragma once
// What the benchmarks share: a firmware file, one erase, timed program and verify through an
// engine on a link, and the wake-ups of a connected engine's idle worker.
#include "common/Commands.h"
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "links/LinkFactory.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

inline constexpr auto EVENT_WAIT = std::chrono::seconds(120);

struct RunResult
{
    bool ok = false;
    double seconds = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t framesSent = 0;
    double turnaroundUs = 0; // mean, from an answer's read to the next frame's write
};

inline bool Expect(CLoaderEventQueue& events, uint8_t code)
{
    auto event = events.Wait(EVENT_WAIT);
    if (!event || event->kind != LoaderEvent::Kind::Response || event->response.code != code)
    {
        std::fprintf(stderr, "bench: no answer with code %d\n", code);
        return false;
    }
    return true;
}

// Erases, then times the program run alone, then checks it with a verify.
inline RunResult FlashOnce(const LinkSettings& settings, const std::string& hexPath,
                           IHidBackend* hid = nullptr)
{
    RunResult result;
    CLoaderEventQueue events;
    CLoaderEngine engine;
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> frames{0};
    // The loader's own share of each frame: only the worker calls the hook.
    std::chrono::steady_clock::time_point answerRead{};
    std::chrono::duration<double, std::micro> turnaround{0};
    uint64_t turns = 0;
    engine.SetTraceHook(
        [&](TraceDirection direction, const uint8_t*, size_t length)
        {
            const auto now = std::chrono::steady_clock::now();
            if (direction == TraceDirection::Sent)
            {
                sent += length;
                ++frames;
                if (answerRead != std::chrono::steady_clock::time_point{})
                {
                    turnaround += now - answerRead;
                    ++turns;
                    answerRead = {};
                }
            }
            else if (direction == TraceDirection::Received)
            {
                received += length;
                answerRead = now;
            }
        });
    if (!engine.LoadHexFile(hexPath))
    {
        std::fprintf(stderr, "bench: cannot load %s\n", hexPath.c_str());
        return result;
    }
    if (!engine.OpenLink(MakeLink(settings, hid)))
    {
        std::fprintf(stderr, "bench: link did not open\n");
        return result;
    }
    engine.StartWorker(&events);
    engine.PrepareCommand(CMD_ERASE, 3, 5000);
    if (!Expect(events, CMD_ERASE))
    {
        return result;
    }

    // Only the program run is timed and counted.
    sent = 0;
    received = 0;
    frames = 0;
    answerRead = {};
    turnaround = turnaround.zero();
    turns = 0;
    const auto start = std::chrono::steady_clock::now();
    engine.PrepareCommand(CMD_PROGRAM, 3, 5000);
    if (!Expect(events, CMD_PROGRAM))
    {
        return result;
    }
    const auto end = std::chrono::steady_clock::now();
    result.seconds = std::chrono::duration<double>(end - start).count();
    result.bytesSent = sent;
    result.bytesReceived = received;
    result.framesSent = frames;
    result.turnaroundUs = turns > 0 ? turnaround.count() / static_cast<double>(turns) : 0;

    engine.PrepareCommand(CMD_VERIFY, 3, 5000);
    auto verify = events.Wait(EVENT_WAIT);
    bool valid = false;
    const uint16_t crc = engine.ComputeImageCrc(&valid);
    result.ok = verify && verify->kind == LoaderEvent::Kind::Response &&
                verify->response.code == CMD_VERIFY && valid &&
                (verify->response.data[0] | (verify->response.data[1] << 8)) == crc;
    if (!result.ok)
    {
        std::fprintf(stderr, "bench: verification failed\n");
    }
    engine.StopWorker();
    engine.CloseLink();
    return result;
}

// The simulator on one processor and this process, the loader's worker and the client alike,
// on another: where the scheduler puts two processes that talk otherwise changes from run to
// run, and a hand-over on one processor costs less than one across. No-op with one processor.
inline void PinApart(pid_t simulator)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return;
    size_t cpus[2];
    int found = 0;
    for (size_t cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus[found++] = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    ::sched_setaffinity(simulator, sizeof one, &one);
    CPU_ZERO(&one);
    CPU_SET(cpus[1], &one);
    ::sched_setaffinity(0, sizeof one, &one);
}

// `text` as a .hex file in the temporary folder; empty on failure.
inline std::string WriteHexText(const std::string& text, const char* stem)
{
    const std::string path = MakeTempPath(stem) + ".hex";
    std::ofstream file(path, std::ios::binary);
    if (!file.write(text.data(), std::streamsize(text.size())) || !file.flush())
    {
        std::remove(path.c_str());
        return {};
    }
    return path;
}

// A sample firmware of `bytes` as Intel HEX text.
inline std::string FirmwareText(size_t bytes)
{
    const std::vector<uint8_t> firmware = MakeSampleFirmware(bytes, 2024);
    return WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000);
}

// A sample firmware of `bytes` as an Intel HEX file in the temporary folder; empty on failure.
inline std::string WriteFirmwareFile(size_t bytes, const char* stem)
{
    return WriteHexText(FirmwareText(bytes), stem);
}

inline std::set<std::string> ThreadIds()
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
inline long VoluntarySwitches(const std::string& threadId)
{
    std::ifstream status("/proc/self/task/" + threadId + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    return -1;
}

struct IdleResult
{
    long wakeups = -1; // -1: the run failed
    double seconds = 0;
};

// An engine opens its link, has its version command answered, then does nothing for `idle`:
// the worker thread's voluntary context switches over that time are its wake-ups.
inline IdleResult IdleWorkerWakeups(const LinkSettings& settings, std::chrono::seconds idle,
                                    IHidBackend* hid = nullptr)
{
    IdleResult result;
    CLoaderEventQueue events;
    CLoaderEngine engine;
    if (!engine.OpenLink(MakeLink(settings, hid)))
        return result;
    const std::set<std::string> before = ThreadIds();
    engine.StartWorker(&events);
    std::string worker;
    for (const std::string& id : ThreadIds())
        if (before.count(id) == 0)
            worker = id;
    engine.PrepareCommand(CMD_GET_VERSION, 30, 200);
    const auto answer = events.Wait(std::chrono::seconds(10));
    if (!worker.empty() && answer && answer->kind == LoaderEvent::Kind::Response)
    {
        const long first = VoluntarySwitches(worker);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(idle);
        const long last = VoluntarySwitches(worker);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (first >= 0 && last >= 0)
            result.wakeups = last - first;
    }
    engine.StopWorker();
    engine.CloseLink();
    return result;
}
