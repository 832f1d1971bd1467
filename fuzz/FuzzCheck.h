#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
