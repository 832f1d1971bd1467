#pragma once
#include "links/LinkKind.h"
#include <cstdint>
#include <string>

// Everything a link needs to open, whichever kind is chosen.
struct LinkSettings
{
    static constexpr int DEFAULT_BAUD_INDEX = 4; // 115200

    LinkKind kind = LINK_USB_HID;
    int comPortIndex = 0; // slot of the serial port table, when serialDevice is empty
    int baudIndex = DEFAULT_BAUD_INDEX;
    std::string serialDevice = {}; // non-empty: open this path instead of the table slot
    uint32_t vendorId = 0x4D8;
    uint32_t productId = 0xF7A8;
    std::string hidPath = {}; // non-empty: only this device
    uint16_t udpPort = 6234;
    uint32_t ipAddress = 0; // network byte order

    static LinkSettings Usb(uint32_t vendorId, uint32_t productId, const std::string& path = {})
    {
        return {.kind = LINK_USB_HID, .vendorId = vendorId, .productId = productId, .hidPath = path};
    }
    static LinkSettings Serial(const std::string& device, int baudIndex = DEFAULT_BAUD_INDEX)
    {
        return {.kind = LINK_SERIAL, .baudIndex = baudIndex, .serialDevice = device};
    }
    static LinkSettings SerialSlot(int comPortIndex, int baudIndex)
    {
        return {.kind = LINK_SERIAL, .comPortIndex = comPortIndex, .baudIndex = baudIndex};
    }
    static LinkSettings Udp(uint16_t port, uint32_t ipAddress)
    {
        return {.kind = LINK_UDP, .udpPort = port, .ipAddress = ipAddress};
    }
};
