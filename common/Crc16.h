#pragma once
#include <cstdint>

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR): the nibble table's steps,
// two at a time.
// Returns 0 for a length of 0. Keeps no state between calls.
uint16_t ComputeCrc16(const uint8_t* data, uint32_t length);
