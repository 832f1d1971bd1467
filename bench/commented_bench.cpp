// Programs a 256 KiB firmware through tovik-bootsim over UDP loopback twice in turn: as written,
// and with a comment line behind every data record. Lines that are not records are skipped by
// programming and verify alike, and a chunk takes the records of at most eleven lines, so the
// commented file goes out in more frames; what each frame costs must not change (target: time
// a frame <= 1.05 x the clean file's). Prints both files' frames and times, the best of five
// runs each. Exit status 1 when a run fails or the ratio misses the target.
#include "BenchRuns.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sstream>
#include <string>

namespace
{
constexpr size_t FIRMWARE_BYTES = 256 * 1024;
constexpr int RUNS = 5;
constexpr double TARGET_FRAME_RATIO = 1.05;

std::string Commented(const std::string& text)
{
    std::istringstream lines(text);
    std::string out;
    std::string line;
    while (std::getline(lines, line))
    {
        out += line + "\n";
        if (line.rfind(":10", 0) == 0)
            out += "; a comment, as some tools leave them\n";
    }
    return out;
}

struct Best
{
    double seconds = 1e9;
    uint64_t frames = 0;
};
} // namespace

int main()
{
    const std::string text = FirmwareText(FIRMWARE_BYTES);
    const std::string cleanPath = WriteHexText(text, "commented-bench-clean");
    const std::string commentedPath = WriteHexText(Commented(text), "commented-bench");
    CSimProcess sim;
    if (cleanPath.empty() || commentedPath.empty() || !sim.Start({"--udp", "127.0.0.1:0", "--quiet"}))
    {
        std::fprintf(stderr, "commented_bench: no firmware files or no simulator\n");
        return 1;
    }
    PinApart(sim.Pid());
    const LinkSettings settings = LinkSettings::Udp(sim.UdpPort(), htonl(INADDR_LOOPBACK));
    Best clean;
    Best commented;
    bool ok = true;
    for (int run = 0; run < RUNS && ok; ++run)
    {
        for (auto [path, best] : {std::pair{&cleanPath, &clean}, std::pair{&commentedPath, &commented}})
        {
            const RunResult result = FlashOnce(settings, *path);
            ok = ok && result.ok && result.framesSent > 0;
            if (result.seconds < best->seconds)
                *best = {result.seconds, result.framesSent};
        }
    }
    std::remove(cleanPath.c_str());
    std::remove(commentedPath.c_str());
    if (!ok)
    {
        std::fprintf(stderr, "commented_bench: a flash failed\n");
        return 1;
    }
    const double cleanFrameUs = clean.seconds * 1e6 / double(clean.frames);
    const double commentedFrameUs = commented.seconds * 1e6 / double(commented.frames);
    const double ratio = commentedFrameUs / cleanFrameUs;
    std::printf("clean file: %llu frames in %.3f s; commented file: %llu frames in %.3f s (x%.2f the frames, "
                "x%.2f the time)\n",
                static_cast<unsigned long long>(clean.frames), clean.seconds,
                static_cast<unsigned long long>(commented.frames), commented.seconds,
                double(commented.frames) / double(clean.frames), commented.seconds / clean.seconds);
    std::printf("a frame: %.1f us clean, %.1f us commented: ratio %.2f (target <= %.2f)\n", cleanFrameUs,
                commentedFrameUs, ratio, TARGET_FRAME_RATIO);
    return ratio <= TARGET_FRAME_RATIO ? 0 : 1;
}
