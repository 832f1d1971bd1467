#pragma once
#include <cstdint>

// Command codes: byte 0 of every request and response payload.
enum : uint8_t
{
    CMD_GET_VERSION = 1,
    CMD_ERASE = 2,
    CMD_PROGRAM = 3,
    CMD_VERIFY = 4,
    CMD_RUN = 5,
};

// Frame control bytes.
constexpr uint8_t SOH = 0x01;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t DLE = 0x10;
