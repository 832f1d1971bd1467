#pragma once

// The link in use. Any other value selects none: nothing opens, writes or reads.
enum LinkKind : int
{
    LINK_USB_HID = 0,
    LINK_SERIAL = 1,
    LINK_UDP = 2,
};
