/*
 * Checks that FormatMessage fills numbered inserts such as %1!d! with the listed arguments, by
 * position and in the format given between the exclamation marks.
 */
#include "common/LogTexts.h"
#include "common/MessageFormat.h"

#include <gtest/gtest.h>

TEST(MessageFormat, PositionalInsertsAsTheLogUsesThem)
{
    EXPECT_EQ(FormatMessage(LogText::FirmwareVersion, {1, 2}), "Bootloader Firmware Version: 1.2");
    EXPECT_EQ(FormatMessage(LogText::FirmwareVersion, {200u, 255u}), "Bootloader Firmware Version: 200.255");
    EXPECT_EQ(FormatMessage(LogText::IdFormat, {0x4D8u}), "0x4D8");
    EXPECT_EQ(FormatMessage(LogText::IdFormat, {0xF7A8u}), "0xF7A8");
    EXPECT_EQ(FormatMessage(LogText::HidNotFound, {0x4D8u, 0xF7A8u}),
              "USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found");
    // 0x1FFFF needs more than 16 bits and must not be cut to 0xFFFF.
    EXPECT_EQ(FormatMessage(LogText::HidNotFound, {0x1FFFFu, 0u}),
              "USB Device with VID= 0x1FFFF and PID= 0x0 is not found");
}

TEST(MessageFormat, OrderTextsPercentsAndMissingInserts)
{
    EXPECT_EQ(FormatMessage("%2!d!-%1!d!", {1, 2}), "2-1");
    EXPECT_EQ(FormatMessage("%1 at %2!x!", {"port", 255}), "port at ff");
    // With one argument %3!d! has nothing to take and stays as written, while %% becomes one
    // percent sign.
    EXPECT_EQ(FormatMessage("100%% %3!d!", {1}), "100% %3!d!");
    EXPECT_EQ(FormatMessage("%1!04X!", {0xABu}), "00AB");
    EXPECT_EQ(FormatMessage(LogText::RunIssued, {}), "\nCommand issued to run application");
}
