// BuildFlashImage on a generated firmware file (8 KiB, 64 KiB, 512 KiB, 1 MiB).
#include "harness/HexWriter.h"
#include "hexfile/FlashImage.h"
#include "hexfile/HexSource.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
class CFirmwareFile
{
public:
    // Puts the generated firmware on disk as Intel HEX text, since the source under test loads
    // from a path. Any failure aborts the whole program, so no timing is ever taken from a partly
    // written file.
    explicit CFirmwareFile(size_t size)
    {
        const std::vector<uint8_t> firmware = MakeSampleFirmware(size, 0xC0FFEE);
        const std::string text = WriteIntelHex(firmware.data(), firmware.size(), 0x1D000000, 16, true);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tovik-bench-XXXXXX";
        // mkstemp overwrites the six X's in place, so pattern holds the real file name only after
        // this call; m_path must be taken from it afterwards.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            std::abort();
        m_path = pattern;
        FILE* file = ::fdopen(fd, "w");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size())
            std::abort();
        std::fclose(file);
    }
    ~CFirmwareFile() { ::unlink(m_path.c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void BM_BuildFlashImage(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    CFirmwareFile file(size);
    CHexSource source;
    // Loading happens once, outside the timed loop, so the figures cover BuildFlashImage alone.
    if (!source.LoadFile(file.Path()))
    {
        state.SkipWithError("cannot load the generated firmware");
        return;
    }
    CFlashImage image;
    uint32_t start = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(source.BuildFlashImage(image, start, length, crc));
    // Checks the last iteration's result: a build that stopped early would look fast, so its
    // length must equal the generated size.
    if (!source.LastBuildValid() || length != size)
        state.SkipWithError("the build did not cover the firmware");
    // Throughput counts firmware bytes, not the longer hex text: 10 iterations at 8 KiB give
    // 81920.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["lines"] = source.TotalLines();
}
} // namespace

BENCHMARK(BM_BuildFlashImage)
    ->Arg(8 * 1024)
    ->Arg(64 * 1024)
    ->Arg(512 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
