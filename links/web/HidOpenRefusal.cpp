#include "links/HidBackend.h"

// The browser's chooser has already granted the device; it names no other cause.
int HidOpenRefusal(const char*)
{
    return 0;
}

bool HidOpenCanLackAccess()
{
    return false;
}
