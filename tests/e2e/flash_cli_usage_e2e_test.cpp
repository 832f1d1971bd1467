// tovik-flash used wrongly or unable to reach a device: bad arguments and files (status 2),
// links that do not open (status 3), and the help and version texts.
// tovik: threads
#include "support/FlashCli.h"
#include "support/HexTempFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
// Bad usage and bad input: status 2 and one line on standard error saying what is wrong.
struct BadInputCase
{
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const BadInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlashCliBadInputTest : public ::testing::TestWithParam<BadInputCase>
{
};

TEST_P(FlashCliBadInputTest, Exits2WithOneLine)
{
    const ProcessOutcome run = RunFlash(GetParam().args);

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().says)) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashCliBadInputTest,
    ::testing::Values(
        BadInputCase{"UnknownOption", {"--bogus", "version"}, "--bogus"},
        BadInputCase{"UnknownCommand", {"burn"}, "unknown command 'burn'"},
        BadInputCase{"NoCommand", {}, "COMMAND is required"},
        BadInputCase{"MissingFile", {"flash"}, "needs a hex FILE"},
        BadInputCase{"FileForFilelessCommand", {"erase", "x.hex"}, "takes no FILE"},
        BadInputCase{
            "UnreadableHexFile", {"--udp", "127.0.0.1:9", "flash", "/nonexistent/fw.hex"}, "No such file"},
        BadInputCase{"HexFileIsADirectory", {"--udp", "127.0.0.1:9", "verify", "/"}, "cannot read hex file"},
        BadInputCase{"VidNotHexadecimal", {"--usb", "4G8:F7A8", "version"}, "VID '4G8' is not a hexadecimal"},
        BadInputCase{"PidMissing", {"--usb", "0x4D8", "version"}, "VID:PID"},
        BadInputCase{"VidTooLarge", {"--usb", "0x1FFFF:0xF7A8", "version"}, "out of range"},
        BadInputCase{
            "BaudOutsideList", {"--serial", "/dev/null", "--baud", "14400", "version"}, "--baud 14400"},
        BadInputCase{"BaudNotANumber", {"--serial", "/dev/null", "--baud", "fast", "version"}, "--baud"},
        BadInputCase{"BaudWithoutSerial", {"--baud", "9600", "version"}, "--baud applies"},
        BadInputCase{
            "TwoLinks", {"--udp", "127.0.0.1", "--serial", "/dev/null", "version"}, "choose one link"},
        BadInputCase{"UdpPortOutOfRange", {"--udp", "127.0.0.1:70000", "version"}, "70000"},
        BadInputCase{
            "UsbPathWithUdp", {"--udp", "127.0.0.1", "--usb-path", "/dev/hidraw0", "version"}, "--usb-path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashCliBadInput, FileWithoutRecordsIsRefusedBeforeTheDeviceIsTouched)
{
    CHexTempFile hex("this is not a hex file\n");
    // Nothing listens on this port: a refused file must not get as far as the link.
    const ProcessOutcome run = RunFlash({"--udp", "127.0.0.1:9", "program", hex.Path()});

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "no data record lands in the flash window")) << run.err;
}

// Links that do not open: status 3 with the link's own text and what to do about it.
struct LinkFailureCase
{
    const char* name;
    std::vector<std::string> args;
    const char* text;
    const char* hint;
};

void PrintTo(const LinkFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlashCliLinkFailureTest : public ::testing::TestWithParam<LinkFailureCase>
{
};

TEST_P(FlashCliLinkFailureTest, Exits3WithTheLinkText)
{
    const ProcessOutcome run = RunFlash(GetParam().args);

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, GetParam().text)) << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().hint)) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashCliLinkFailureTest,
                         ::testing::Values(LinkFailureCase{"MissingSerialDevice",
                                                           {"--serial", "/nonexistent/ttyTOVIK", "version"},
                                                           "Not able to open com port!",
                                                           "does not exist"},
                                           // No such device is attached to a test machine.
                                           LinkFailureCase{
                                               "AbsentUsbDevice",
                                               {"--usb", "0x4d8:0xf7a8", "erase"},
                                               "USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found",
                                               "tovik-flash list"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashCliTest, SerialPortHeldByAnotherProgramExits3WithTheCause)
{
    StartPty();
    const int held = ::open(m_sim.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const ProcessOutcome run = Flash({"version"});
    ::close(held);

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "Not able to open com port!")) << run.err;
    EXPECT_TRUE(Contains(run.err, "held by another program")) << run.err;
}

TEST(FlashCliHelp, ListsEveryCommandAndOption)
{
    const ProcessOutcome run = RunFlash({"--help"});

    EXPECT_EQ(run.status, 0);
    for (const char* word : {"list", "info", "version", "erase", "program", "verify", "run", "flash", "--usb",
                             "--usb-path", "--serial", "--baud", "--udp", "--quiet", "--trace", "--json",
                             "--help", "--version", "--run-anyway"})
        EXPECT_TRUE(Contains(run.out, std::string(" ") + word + " ") ||
                    Contains(run.out, std::string(",") + word + " "))
            << word;

    const ProcessOutcome version = RunFlash({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tovik-flash 1.0.0\n");
}
} // namespace
