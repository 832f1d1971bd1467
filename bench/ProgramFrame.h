#pragma once
// The program frame a minimal client sends, as the loader sends it for the start of a file:
// an address record and ten 16-byte data records, framed.
#include "common/Commands.h"
#include "protocol/Frame.h"

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> FirstProgramFrame()
{
    std::vector<uint8_t> payload{CMD_PROGRAM};
    // One Intel HEX record in byte form, its checksum made.
    auto add = [&payload](uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
    {
        const size_t start = payload.size();
        payload.push_back(uint8_t(data.size()));
        payload.push_back(uint8_t(address >> 8));
        payload.push_back(uint8_t(address));
        payload.push_back(type);
        payload.insert(payload.end(), data.begin(), data.end());
        uint8_t sum = 0;
        for (size_t i = start; i < payload.size(); ++i)
            sum = uint8_t(sum + payload[i]);
        payload.push_back(uint8_t(0x100 - sum));
    };
    add(4, 0, {0x1D, 0x00});
    for (uint16_t i = 0; i < 10; ++i)
        add(0, uint16_t(i * 16), std::vector<uint8_t>(16, uint8_t(0x5A + i)));
    const auto length = uint16_t(payload.size());
    payload.resize(PAYLOAD_BUFFER_SIZE); // room for the CRC
    std::vector<uint8_t> frame(TX_FRAME_SIZE);
    frame.resize(EncodeFrame(payload.data(), payload.size(), length, frame.data(), frame.size()));
    return frame;
}
