#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A failed property aborts with its text, so libFuzzer saves the input that broke it.
#define FUZZ_CHECK(condition)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);            \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// CRC-16/XMODEM a byte at a time from a table built bit by bit here, kept apart from both
// product routines so that it can judge them (and fast enough for a 5 MiB range).
inline uint16_t ReferenceCrc16(const uint8_t* data, size_t length, uint16_t crc = 0)
{
    static const struct Table
    {
        uint16_t entry[256];
        Table()
        {
            for (unsigned i = 0; i < 256; ++i)
            {
                uint16_t value = static_cast<uint16_t>(i << 8);
                for (int bit = 0; bit < 8; ++bit)
                    value = static_cast<uint16_t>((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
                entry[i] = value;
            }
        }
    } table;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table.entry[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

constexpr size_t ERASED_BLOCK = 4096;

// A block of 0xFF bytes, ERASED_BLOCK long.
inline const uint8_t* ErasedBlock()
{
    static const uint8_t* const bytes = []
    {
        static uint8_t block[ERASED_BLOCK];
        std::memset(block, 0xFF, sizeof block);
        return block;
    }();
    return bytes;
}

// ReferenceCrc16 continued over `count` bytes of 0xFF. Whole blocks go in through what 2^k
// blocks do to the register: an affine map, learnt for one block from 17 runs of the reference
// and then squared, so that erased stretches of any length cost next to nothing.
inline uint16_t ReferenceCrc16Erased(uint64_t count, uint16_t crc)
{
    struct BlockMap
    {
        uint16_t columns[16] = {};
        uint16_t constant = 0;
        uint16_t Apply(uint16_t x) const
        {
            uint16_t y = constant;
            for (int j = 0; j < 16; ++j)
                if ((x >> j) & 1)
                    y = static_cast<uint16_t>(y ^ columns[j]);
            return y;
        }
    };
    static const struct Powers
    {
        BlockMap maps[48];
        Powers()
        {
            maps[0].constant = ReferenceCrc16(ErasedBlock(), ERASED_BLOCK);
            for (int j = 0; j < 16; ++j)
                maps[0].columns[j] = static_cast<uint16_t>(
                    ReferenceCrc16(ErasedBlock(), ERASED_BLOCK, uint16_t(1u << j)) ^ maps[0].constant);
            for (int k = 1; k < 48; ++k)
            {
                const BlockMap& half = maps[k - 1];
                for (int j = 0; j < 16; ++j)
                    maps[k].columns[j] = static_cast<uint16_t>(half.Apply(half.columns[j]) ^ half.constant);
                maps[k].constant = half.Apply(half.constant);
            }
        }
    } powers;
    uint64_t blocks = count / ERASED_BLOCK;
    for (int k = 0; blocks != 0; ++k, blocks >>= 1)
        if (blocks & 1)
            crc = powers.maps[k].Apply(crc);
    return ReferenceCrc16(ErasedBlock(), size_t(count % ERASED_BLOCK), crc);
}

// ReferenceCrc16 continued over data[0, length), with whole blocks of 0xFF folded in as above.
inline uint16_t ReferenceCrc16Sparse(const uint8_t* data, size_t length, uint16_t crc = 0)
{
    for (size_t at = 0; at < length; at += ERASED_BLOCK)
    {
        const size_t n = length - at < ERASED_BLOCK ? length - at : ERASED_BLOCK;
        const bool erased = n == ERASED_BLOCK && std::memcmp(data + at, ErasedBlock(), n) == 0;
        crc = erased ? ReferenceCrc16Erased(n, crc) : ReferenceCrc16(data + at, n, crc);
    }
    return crc;
}
