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
    std::string serialDevice; // non-empty: open this path instead of the table slot
    uint32_t vendorId = 0x4D8;
    uint32_t productId = 0xF7A8;
    std::string hidPath; // non-empty: only this device
    uint16_t udpPort = 6234;
    uint32_t ipAddress = 0; // network byte order

    static LinkSettings Usb(uint32_t vendorId, uint32_t productId, const std::string& path = {})
    {
        LinkSettings settings;
        settings.kind = LINK_USB_HID;
        settings.vendorId = vendorId;
        settings.productId = productId;
        settings.hidPath = path;
        return settings;
    }
    static LinkSettings Serial(const std::string& device, int baudIndex = DEFAULT_BAUD_INDEX)
    {
        LinkSettings settings;
        settings.kind = LINK_SERIAL;
        settings.serialDevice = device;
        settings.baudIndex = baudIndex;
        return settings;
    }
    static LinkSettings SerialSlot(int comPortIndex, int baudIndex)
    {
        LinkSettings settings;
        settings.kind = LINK_SERIAL;
        settings.comPortIndex = comPortIndex;
        settings.baudIndex = baudIndex;
        return settings;
    }
    static LinkSettings Udp(uint16_t port, uint32_t ipAddress)
    {
        LinkSettings settings;
        settings.kind = LINK_UDP;
        settings.udpPort = port;
        settings.ipAddress = ipAddress;
        return settings;
    }
};
