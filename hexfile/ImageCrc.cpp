#include "hexfile/ImageCrc.h"

#include <array>
#include <cstddef>

namespace
{
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr uint16_t CrcByte(uint16_t crc, uint8_t byte)
{
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

// tables[k][b]: the CRC, from 0, of byte b followed by k zero bytes.
constexpr CrcTables MakeTables()
{
    CrcTables tables{};
    for (uint32_t b = 0; b < 256; ++b)
        tables[0][b] = CrcByte(0, static_cast<uint8_t>(b));
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (uint32_t b = 0; b < 256; ++b)
        {
            const uint16_t previous = tables[k - 1][b];
            tables[k][b] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    return tables;
}
constexpr CrcTables kTables = MakeTables();

// What a run of 0xFF bytes does to the register: x -> M x ^ c over GF(2)^16, where column j
// of M is the image of bit j.
struct ErasedRun
{
    std::array<uint16_t, 16> columns{};
    uint16_t constant = 0;

    constexpr uint16_t Apply(uint16_t x) const
    {
        uint16_t y = constant;
        for (std::size_t j = 0; j < 16; ++j)
            if ((x >> j) & 1)
                y = static_cast<uint16_t>(y ^ columns[j]);
        return y;
    }
};

// runs[k]: 2^k bytes of 0xFF, k up to 31.
constexpr std::array<ErasedRun, 32> MakeErasedRuns()
{
    std::array<ErasedRun, 32> runs{};
    runs[0].constant = CrcByte(0, 0xFF);
    for (std::size_t j = 0; j < 16; ++j)
        runs[0].columns[j] =
            static_cast<uint16_t>(CrcByte(static_cast<uint16_t>(1u << j), 0xFF) ^ runs[0].constant);
    for (std::size_t k = 1; k < runs.size(); ++k)
    {
        // Twice the run before: apply it to its own columns and constant.
        const ErasedRun& half = runs[k - 1];
        for (std::size_t j = 0; j < 16; ++j)
            runs[k].columns[j] = static_cast<uint16_t>(half.Apply(half.columns[j]) ^ half.constant);
        runs[k].constant = half.Apply(half.constant);
    }
    return runs;
}
constexpr std::array<ErasedRun, 32> kErasedRuns = MakeErasedRuns();
} // namespace

uint16_t ImageCrc16(const uint8_t* data, uint32_t length, uint16_t crc)
{
    uint32_t i = 0;
    // The register folds into the first two bytes of each group; the CRC is linear, so the
    // group's result is the sum of each byte's own contribution.
    for (; i + 8 <= length; i += 8)
    {
        const uint8_t* p = data + i;
        crc = static_cast<uint16_t>(kTables[7][p[0] ^ (crc >> 8)] ^ kTables[6][p[1] ^ (crc & 0xFF)] ^
                                    kTables[5][p[2]] ^ kTables[4][p[3]] ^ kTables[3][p[4]] ^
                                    kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]]);
    }
    for (; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kTables[0][(crc >> 8) ^ data[i]]);
    return crc;
}

uint16_t ImageCrc16Erased(uint32_t count, uint16_t crc)
{
    // Runs of 0xFF of different lengths commute, so the order of the steps does not matter.
    for (std::size_t k = 0; count != 0; ++k, count >>= 1)
        if (count & 1)
            crc = kErasedRuns[k].Apply(crc);
    return crc;
}
