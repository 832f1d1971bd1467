#include "links/HidBackend.h"

#include <cerrno>
#include <unistd.h>

int HidOpenRefusal(const char* path)
{
    return ::access(path, R_OK | W_OK) != 0 ? errno : 0;
}

bool HidOpenCanLackAccess()
{
    // hidraw's open asks for reading and writing, or fails.
    return false;
}
