#pragma once
#include <cstdint>

// ComputeCrc16 (CRC-16/XMODEM) for long runs such as the image's verify range, continued from
// `crc`: eight bytes a step through 4 KiB of tables. Gives exactly what ComputeCrc16 gives; the
// frames keep that one with its 32-byte table, since they are short.
uint16_t ImageCrc16(const uint8_t* data, uint32_t length, uint16_t crc = 0);
// The same continued over `count` bytes of 0xFF, one step for each bit set in `count`: erased
// stretches of the image cost nothing however long they are.
uint16_t ImageCrc16Erased(uint32_t count, uint16_t crc);
