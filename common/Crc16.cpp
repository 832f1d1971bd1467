#include "common/Crc16.h"

#include <array>

namespace
{
// Entry i: four CRC steps applied to i << 12.
constexpr uint16_t kNibbleTable[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

constexpr uint16_t NibbleStep(uint16_t crc, uint8_t nibble)
{
    const uint8_t index = static_cast<uint8_t>((crc >> 12) ^ nibble);
    return static_cast<uint16_t>((crc << 4) ^ kNibbleTable[index]);
}

// Entry i: the two nibble steps of byte i from a CRC of 0. Every frame and the verify image
// pass through here, so one lookup a byte instead of two; the result is the same.
constexpr std::array<uint16_t, 256> MakeByteTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
    {
        table[i] = NibbleStep(NibbleStep(0, static_cast<uint8_t>(i >> 4)), static_cast<uint8_t>(i & 0x0F));
    }
    return table;
}
constexpr std::array<uint16_t, 256> kByteTable = MakeByteTable();
} // namespace

uint16_t ComputeCrc16(const uint8_t* data, uint32_t length)
{
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i)
    {
        crc = static_cast<uint16_t>((crc << 8) ^ kByteTable[(crc >> 8) ^ data[i]]);
    }
    return crc;
}
