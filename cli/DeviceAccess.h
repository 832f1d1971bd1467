#pragma once
// Why this user may not open a device, in the words an operator can act on: its owner, group
// and mode, and what to do about them. The facts come from the system (FileSystem.h); the
// words are the same everywhere.
#include <string>
#include <vector>

struct DeviceAccess
{
    std::string path;
    std::string owner;
    std::string group;
    unsigned mode = 0;           // permission bits
    bool groupMayUse = false;    // the group may read and write it
    bool groupInSession = false; // this process holds the group
    bool groupMember = false;    // the user is a member of the group in the user database
};

// "/dev/ttyACM0 is root:dialout 0660: ..." with the way in.
std::string DeviceAccessAdvice(const DeviceAccess& access);

// The rule file that gives the seat's user the USB device, where the package or an
// administrator put it; empty when none is installed.
std::string InstalledUdevRule(const std::vector<std::string>& folders);
