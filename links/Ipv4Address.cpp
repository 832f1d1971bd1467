#include "links/Ipv4Address.h"

#include <cstring>

uint32_t Ipv4FromHostOrder(uint32_t hostOrder)
{
    const uint8_t octets[4] = {uint8_t(hostOrder >> 24), uint8_t(hostOrder >> 16), uint8_t(hostOrder >> 8),
                               uint8_t(hostOrder)};
    uint32_t address = 0;
    static_assert(sizeof octets == sizeof address);
    std::memcpy(&address, octets, sizeof address);
    return address;
}

std::string Ipv4Text(uint32_t address)
{
    uint8_t octets[4];
    static_assert(sizeof octets == sizeof address);
    std::memcpy(octets, &address, sizeof octets);
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) +
           "." + std::to_string(octets[3]);
}

std::string NotOneHost(uint32_t address)
{
    uint8_t octets[4];
    std::memcpy(octets, &address, sizeof octets);
    // Many boards could answer one request; the link takes answers from one address only.
    if (address == 0)
        return "the unspecified address";
    if (octets[0] == 255 && octets[1] == 255 && octets[2] == 255 && octets[3] == 255)
        return "a broadcast address";
    if (octets[0] >= 224 && octets[0] <= 239)
        return "a multicast address";
    return {};
}
