// Eight boards at once against one: tovik-flash flashes a 64 KiB firmware into simulated
// bootloaders on pseudo-terminals paced at 115200 baud, first one board, then eight in one run.
// Prints the wall time of each run, their ratio (target <= 1.25: boards must not slow each
// other) and the eight-board run's peak memory (target <= 32 MiB).
// Exit status 1 when a run fails or a target is missed.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr size_t FIRMWARE_BYTES = 64 * 1024;
constexpr double TARGET_RATIO = 1.25;
constexpr long TARGET_PEAK_KIB = 32 * 1024;
constexpr int RUN_LIMIT_MS = 600000;

struct Run
{
    bool ok = false;
    double seconds = 0;
    long peakKib = 0;
};

// One tovik-flash run over `boards` fresh simulators; peak memory from the child's usage.
Run FlashBoards(size_t boards, const std::string& hexPath)
{
    std::vector<std::unique_ptr<CSimProcess>> sims;
    // GNU time reports the loader's own peak resident set, not the simulators'.
    const std::string peakPath = MakeTempPath("boards-bench-peak");
    std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", peakPath, TOVIK_FLASH_PATH, "--quiet"};
    for (size_t i = 0; i < boards; ++i)
    {
        sims.push_back(std::make_unique<CSimProcess>());
        if (!sims.back()->Start({"--pty", "--baud", "115200", "--quiet"}))
            return {};
        argv.insert(argv.end(), {"--serial", sims.back()->PtyPath()});
    }
    argv.insert(argv.end(), {"flash", hexPath});

    const auto start = std::chrono::steady_clock::now();
    CChildProcess flash;
    Run run;
    if (!flash.Start(argv))
        return run;
    const int status = flash.Wait(RUN_LIMIT_MS);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream(peakPath) >> run.peakKib;
    std::remove(peakPath.c_str());
    run.ok = status == 0 && run.peakKib > 0;
    return run;
}
} // namespace

int main()
{
    const std::vector<uint8_t> firmware = MakeSampleFirmware(FIRMWARE_BYTES, 0x5EED);
    const std::string hexPath = MakeTempPath("boards-bench") + ".hex";
    std::ofstream(hexPath, std::ios::binary) << WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000);

    const Run one = FlashBoards(1, hexPath);
    const Run eight = FlashBoards(8, hexPath);
    std::remove(hexPath.c_str());
    if (!one.ok || !eight.ok)
    {
        std::fprintf(stderr, "boards_bench: a run failed (one board %s, eight boards %s)\n",
                     one.ok ? "ok" : "failed", eight.ok ? "ok" : "failed");
        return 1;
    }
    const double ratio = eight.seconds / one.seconds;
    std::printf("one board, 64 KiB at 115200 baud:  %.2f s\n", one.seconds);
    std::printf("eight boards at once:              %.2f s\n", eight.seconds);
    std::printf("wall time ratio eight / one:       %.3f (target <= %.2f)\n", ratio, TARGET_RATIO);
    std::printf("peak memory of the eight-board run: %.1f MiB (target <= %ld MiB)\n",
                static_cast<double>(eight.peakKib) / 1024.0, TARGET_PEAK_KIB / 1024);
    return ratio <= TARGET_RATIO && eight.peakKib <= TARGET_PEAK_KIB ? 0 : 1;
}
