/*
 * Makes the concrete link that the settings' kind selects, passing the whole settings on; only the
 * USB link gets the backend.
 */
#include "links/LinkFactory.h"

#include "links/HidLink.h"
#include "links/SerialLink.h"
#include "links/UdpLink.h"

std::unique_ptr<IByteLink> MakeLink(const LinkSettings& settings, IHidBackend* hidBackend)
{
    switch (settings.kind)
    {
    case LINK_USB_HID:
        return std::make_unique<CHidLink>(settings, hidBackend);
    case LINK_SERIAL:
        return std::make_unique<CSerialLink>(settings);
    case LINK_UDP:
        return std::make_unique<CUdpLink>(settings);
    }
    // An int outside the enum, such as 3, ends here.
    return nullptr;
}
