/*
 * Computes the expected flash image, verify range and checksum from the firmware bytes alone.
 */
#include "support/DeviceFlash.h"

#include "sim/BootSim.h"

#include <algorithm>

std::vector<uint8_t> FlashHolding(const std::vector<uint8_t>& firmware)
{
    std::vector<uint8_t> flash(kDeviceFlashBytes, 0xFF);
    std::copy(firmware.begin(), firmware.end(), flash.begin());
    return flash;
}

size_t VerifyLength(size_t firmwareBytes)
{
    // Not a round-up to four: 5 gives 6, 7 gives 10, 8 stays 8.
    return firmwareBytes + (firmwareBytes & 3);
}

uint16_t DeviceCrc(const std::vector<uint8_t>& firmware)
{
    std::vector<uint8_t> range(firmware);
    range.resize(VerifyLength(firmware.size()), 0xFF);
    return SimCrc16Update(0, range.data(), range.size());
}
