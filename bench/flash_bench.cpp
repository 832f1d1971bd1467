// Programs a 256 KiB firmware through tovik-bootsim and prints how close the engine comes
// to the wire: over a pseudo-terminal paced at 115200 baud, the ratio of the measured
// programming time to the time the request and answer bytes alone need on the line
// (target <= 1.10); over UDP loopback, KiB of firmware per second.
// Exit status 1 when a run fails or the ratio misses the target.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "protocol/Commands.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr size_t FIRMWARE_BYTES = 256 * 1024;
constexpr uint32_t BAUD = 115200;
constexpr double TARGET_RATIO = 1.10;
constexpr auto EVENT_WAIT = std::chrono::seconds(120);

struct RunResult
{
    bool ok = false;
    double seconds = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t framesSent = 0;
};

bool Expect(CLoaderEventQueue& events, uint8_t code)
{
    auto event = events.Wait(EVENT_WAIT);
    if (!event || event->kind != LoaderEvent::Kind::Response || event->response.code != code)
    {
        std::fprintf(stderr, "flash_bench: no answer with code %d\n", code);
        return false;
    }
    return true;
}

// Erases, then times the program run alone, then checks it with a verify.
RunResult FlashOnce(const LinkSettings& settings, const std::string& hexPath)
{
    RunResult result;
    CLoaderEventQueue events;
    CLoaderEngine engine;
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> frames{0};
    engine.SetTraceHook(
        [&](TraceDirection direction, const uint8_t*, size_t length)
        {
            if (direction == TraceDirection::Sent)
            {
                sent += length;
                ++frames;
            }
            else
            {
                received += length;
            }
        });
    if (!engine.LoadHexFile(hexPath))
    {
        std::fprintf(stderr, "flash_bench: cannot load %s\n", hexPath.c_str());
        return result;
    }
    engine.OpenLink(settings);
    if (!engine.IsLinkOpen(settings.kind))
    {
        std::fprintf(stderr, "flash_bench: link did not open\n");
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

    engine.PrepareCommand(CMD_VERIFY, 3, 5000);
    auto verify = events.Wait(EVENT_WAIT);
    bool valid = false;
    const uint16_t crc = engine.ComputeImageCrc(&valid);
    result.ok = verify && verify->kind == LoaderEvent::Kind::Response &&
                verify->response.code == CMD_VERIFY && valid &&
                (verify->response.data[0] | (verify->response.data[1] << 8)) == crc;
    if (!result.ok)
    {
        std::fprintf(stderr, "flash_bench: verification failed\n");
    }
    engine.StopWorker();
    engine.CloseLink();
    return result;
}

std::string WriteFirmwareFile()
{
    const std::vector<uint8_t> firmware = MakeSampleFirmware(FIRMWARE_BYTES, 2024);
    const std::string text = WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000);
    const std::string path = MakeTempPath("flash-bench") + ".hex";
    std::ofstream file(path, std::ios::binary);
    if (!file.write(text.data(), std::streamsize(text.size())) || !file.flush())
    {
        std::remove(path.c_str());
        return {};
    }
    return path;
}
} // namespace

int main()
{
    const std::string hexPath = WriteFirmwareFile();
    if (hexPath.empty())
    {
        std::fprintf(stderr, "flash_bench: cannot write the firmware file\n");
        return 1;
    }
    int status = 0;

    {
        CSimProcess sim;
        if (!sim.Start({"--pty", "--quiet", "--baud", std::to_string(BAUD)}))
        {
            std::fprintf(stderr, "flash_bench: simulator did not start\n");
            std::remove(hexPath.c_str());
            return 1;
        }
        LinkSettings settings;
        settings.kind = LINK_SERIAL;
        settings.serialDevice = sim.PtyPath();
        settings.baudIndex = CSerialLink::BaudIndex(BAUD);
        const RunResult run = FlashOnce(settings, hexPath);
        const double bound = static_cast<double>(run.bytesSent + run.bytesReceived) * 10.0 / BAUD;
        const double ratio = bound > 0 ? run.seconds / bound : 0;
        std::printf("serial pty @%u baud: %zu KiB in %.3f s, %llu frames, %llu request + %llu answer bytes, "
                    "wire bound %.3f s, ratio %.3f (target <= %.2f)\n",
                    BAUD, FIRMWARE_BYTES / 1024, run.seconds, static_cast<unsigned long long>(run.framesSent),
                    static_cast<unsigned long long>(run.bytesSent),
                    static_cast<unsigned long long>(run.bytesReceived), bound, ratio, TARGET_RATIO);
        if (!run.ok || ratio > TARGET_RATIO)
        {
            status = 1;
        }
    }

    {
        CSimProcess sim;
        if (!sim.Start({"--udp", "127.0.0.1:0", "--quiet"}))
        {
            std::fprintf(stderr, "flash_bench: simulator did not start\n");
            std::remove(hexPath.c_str());
            return 1;
        }
        LinkSettings settings;
        settings.kind = LINK_UDP;
        settings.udpPort = sim.UdpPort();
        settings.ipAddress = htonl(INADDR_LOOPBACK);
        const RunResult run = FlashOnce(settings, hexPath);
        const double rate = run.seconds > 0 ? (FIRMWARE_BYTES / 1024.0) / run.seconds : 0;
        std::printf("udp loopback: %zu KiB in %.3f s, %llu frames, %.1f KiB/s\n", FIRMWARE_BYTES / 1024,
                    run.seconds, static_cast<unsigned long long>(run.framesSent), rate);
        if (!run.ok)
        {
            status = 1;
        }
    }

    std::remove(hexPath.c_str());
    return status;
}
