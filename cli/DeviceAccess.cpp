#include "cli/DeviceAccess.h"

#include "cli/FileSystem.h"

#include <cstdio>

std::string DeviceAccessAdvice(const DeviceAccess& access)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", access.mode & 07777u);
    const std::string facts = access.path + " is " + access.owner + ":" + access.group + " " + mode;
    const std::string group = "'" + access.group + "'";
    if (!access.groupMayUse)
        return facts + ": only its owner may open it; a udev rule that gives the device to a group (such as "
                       "'dialout') with mode 0660 lets that group in";
    if (access.groupInSession)
        return facts + ": this user is in group " + group +
               " and still may not open it (an access list or a security module refuses it)";
    if (access.groupMember)
        return facts + ": this user is a member of group " + group +
               ", but not yet in this login session: log in again (or start a shell with 'newgrp " +
               access.group + "')";
    return facts + ": add this user to group " + group + " (sudo usermod -aG " + access.group +
           " $USER), then log in again";
}

std::string InstalledUdevRule(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
    {
        const std::string rule = folder + "/70-tovik-loader.rules";
        if (KindOfPath(rule) == FileKind::Regular)
            return rule;
    }
    return {};
}
