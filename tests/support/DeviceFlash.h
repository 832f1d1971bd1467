#pragma once
// What the device should hold and answer once a firmware went to the base of its flash window
// (0x9D000000), worked out without the loader: end-to-end tests judge the loader by these.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kDeviceFlashBase = 0x9D000000;
constexpr size_t kDeviceFlashBytes = 0x500000; // the simulator's --dump size

// The whole flash: the firmware's bytes from the base, the rest erased.
std::vector<uint8_t> FlashHolding(const std::vector<uint8_t>& firmware);
// The length of the range the loader verifies for `firmwareBytes` bytes from the base: its
// end moves on by (end & 3) bytes, as the loader's end rule says.
size_t VerifyLength(size_t firmwareBytes);
// The simulator's answer to that verify, by its own CRC routine.
uint16_t DeviceCrc(const std::vector<uint8_t>& firmware);
