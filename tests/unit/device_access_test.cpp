// What a user who may not open a device is told: the owner, group and mode, and the one way in
// that fits where the user stands with that group.
#include "cli/DeviceAccess.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

namespace
{
struct AccessCase
{
    const char* name;
    DeviceAccess access;
    const char* advice;
};

class DeviceAccessTest : public ::testing::TestWithParam<AccessCase>
{
};

TEST_P(DeviceAccessTest, NamesTheFactsAndTheWayIn)
{
    EXPECT_EQ(DeviceAccessAdvice(GetParam().access), GetParam().advice);
}

INSTANTIATE_TEST_SUITE_P(
    Users, DeviceAccessTest,
    ::testing::Values(
        AccessCase{"OwnerOnly",
                   {"/dev/ttyACM0", "root", "root", 0600, false, false, false},
                   "/dev/ttyACM0 is root:root 0600: only its owner may open it; a udev rule that gives the "
                   "device to a group (such as 'dialout') with mode 0660 lets that group in"},
        AccessCase{"NotInTheGroup",
                   {"/dev/ttyACM0", "root", "dialout", 0660, true, false, false},
                   "/dev/ttyACM0 is root:dialout 0660: add this user to group 'dialout' (sudo usermod -aG "
                   "dialout $USER), then log in again"},
        AccessCase{"MemberSinceThisLogin",
                   {"/dev/ttyACM0", "root", "dialout", 0660, true, false, true},
                   "/dev/ttyACM0 is root:dialout 0660: this user is a member of group 'dialout', but not yet "
                   "in this login session: log in again (or start a shell with 'newgrp dialout')"},
        AccessCase{
            "InTheGroupAndStillRefused",
            {"/dev/hidraw3", "root", "plugdev", 0660, true, true, true},
            "/dev/hidraw3 is root:plugdev 0660: this user is in group 'plugdev' and still may not open "
            "it (an access list or a security module refuses it)"}),
    CaseName);
} // namespace
