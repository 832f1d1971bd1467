// ComputeCrc16 (nibble table) against a 256-entry table CRC-16/XMODEM, same data, same run.
#include "common/Crc16.h"
#include "harness/HexWriter.h"

#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
// Entry i is the CRC of the single byte i: the byte starts in the upper half and is shifted out
// bit by bit, folding in 0x1021 whenever a set top bit drops out. For i = 1, seven shifts turn
// 0x0100 into 0x8000 and the eighth gives 0x1021.
constexpr std::array<uint16_t, 256> MakeByteTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
    {
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kByteTable = MakeByteTable();

// Takes one lookup per byte, indexed by the CRC's upper byte XOR the data byte, which stays within
// 0 to 255. Starting from 0, the single byte 0x01 picks entry 1 and yields 0x1021; empty input
// yields 0.
uint16_t ByteTableCrc16(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = uint16_t((crc << 8) ^ kByteTable[(crc >> 8) ^ data[i]]);
    return crc;
}

// Keeps one buffer and rebuilds it when the size changes, so a call with another size replaces
// what earlier references see. Callers fetch it before their timed loop, which keeps generation
// and the cross-check out of the measurement.
const std::vector<uint8_t>& Data(size_t size)
{
    static std::vector<uint8_t> data;
    if (data.size() != size)
    {
        data = MakeSampleFirmware(size, 0x12345678);
        if (ComputeCrc16(data.data(), uint32_t(size)) != ByteTableCrc16(data.data(), size))
            std::abort(); // the comparison means nothing if the two disagree
    }
    return data;
}

template <typename Crc> void Throughput(benchmark::State& state, Crc crc)
{
    const auto& data = Data(size_t(state.range(0)));
    // DoNotOptimize counts as a use of the result, so the compiler cannot drop the CRC call.
    for (auto _ : state)
        benchmark::DoNotOptimize(crc(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ComputeCrc16Nibble(benchmark::State& state)
{
    Throughput(state, [](const uint8_t* d, size_t n) { return ComputeCrc16(d, uint32_t(n)); });
}

void BM_Crc16ByteTable(benchmark::State& state)
{
    Throughput(state, ByteTableCrc16);
}

// Both in one benchmark, so the ratio is measured under the same machine load.
void BM_NibbleToByteTableRatio(benchmark::State& state)
{
    const auto& data = Data(size_t(state.range(0)));
    double nibbleSeconds = 0;
    double tableSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ComputeCrc16(data.data(), uint32_t(data.size())));
        // One reading ends the nibble run and starts the table run, leaving no gap between them.
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ByteTableCrc16(data.data(), data.size()));
        auto t2 = std::chrono::steady_clock::now();
        nibbleSeconds += std::chrono::duration<double>(t1 - t0).count();
        tableSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double bytes = double(state.iterations()) * double(data.size());
    state.counters["nibble_bytes_per_second"] = bytes / nibbleSeconds;
    state.counters["table_bytes_per_second"] = bytes / tableSeconds;
    // Both handled the same bytes, so the speed ratio is the inverse of the times: 2 s for nibble
    // against 1 s for table gives 0.5.
    state.counters["nibble_to_table_speed"] = tableSeconds / nibbleSeconds;
}
} // namespace

BENCHMARK(BM_ComputeCrc16Nibble)->Arg(64)->Arg(4096)->Arg(512 * 1024);
BENCHMARK(BM_Crc16ByteTable)->Arg(64)->Arg(4096)->Arg(512 * 1024);
BENCHMARK(BM_NibbleToByteTableRatio)->Arg(4096)->Arg(512 * 1024);

BENCHMARK_MAIN();
