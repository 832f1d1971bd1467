// tovik-flash used wrongly or unable to reach a device: bad arguments and files (status 2),
// links that do not open (status 3), and the help and version texts.
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/NamedCases.h"
#include "support/Refusal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// Bad usage and bad input: status 2 and one line on standard error saying what is wrong.
class FlashCliBadInputTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(FlashCliBadInputTest, Exits2WithOneLine)
{
    // No simulator runs here, so the arguments are the complete command line and the refusal must
    // come without any device answering.
    ExpectRefusal(RunFlash(GetParam().args), 2, GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashCliBadInputTest,
    ::testing::Values(
        RefusalCase{"UnknownOption", {"--bogus", "version"}, "--bogus"},
        RefusalCase{"UnknownCommand", {"burn"}, "unknown command 'burn'"},
        RefusalCase{"NoCommand", {}, "COMMAND is required"},
        RefusalCase{"MissingFile", {"flash"}, "needs a hex FILE"},
        RefusalCase{"FileForFilelessCommand", {"erase", "x.hex"}, "takes no FILE"},
        RefusalCase{
            "UnreadableHexFile", {"--udp", "127.0.0.1:9", "flash", "/nonexistent/fw.hex"}, "No such file"},
        RefusalCase{"HexFileIsADirectory", {"--udp", "127.0.0.1:9", "verify", "/"}, "cannot read hex file"},
        RefusalCase{"VidNotHexadecimal", {"--usb", "4G8:F7A8", "version"}, "VID '4G8' is not a hexadecimal"},
        RefusalCase{"PidMissing", {"--usb", "0x4D8", "version"}, "VID:PID"},
        RefusalCase{"VidTooLarge", {"--usb", "0x1FFFF:0xF7A8", "version"}, "out of range"},
        RefusalCase{
            "BaudOutsideList", {"--serial", "/dev/null", "--baud", "14400", "version"}, "--baud 14400"},
        RefusalCase{"BaudNotANumber", {"--serial", "/dev/null", "--baud", "fast", "version"}, "--baud"},
        RefusalCase{"BaudWithoutSerial", {"--baud", "9600", "version"}, "--baud applies"},
        RefusalCase{"UdpPortOutOfRange", {"--udp", "127.0.0.1:70000", "version"}, "70000"},
        RefusalCase{"UsbAllWithPath", {"--usb-all", "--usb-path", "/dev/hidraw0", "version"}, "--usb-all"},
        RefusalCase{"CountWithoutStation", {"--udp", "127.0.0.1", "--count", "2", "version"}, "--count"},
        RefusalCase{"StationWithoutFlash", {"--udp", "127.0.0.1", "--station", "version"}, "--station"},
        RefusalCase{"AttemptsOutOfRange", {"--udp", "127.0.0.1", "--attempts", "101", "erase"}, "--attempts"},
        RefusalCase{"RetriesWithoutFlash", {"--udp", "127.0.0.1", "--retries", "2", "erase"}, "--retries"},
        RefusalCase{"WaitNotANumber", {"--udp", "127.0.0.1", "--wait", "-3", "version"}, "--wait"},
        RefusalCase{"Ipv6Address", {"--udp", "::1", "version"}, "the UDP link speaks IPv4"},
        RefusalCase{
            "UdpBroadcast", {"--udp", "255.255.255.255", "version"}, "a broadcast address names no one"},
        RefusalCase{"UdpMulticast", {"--udp", "239.1.2.3:6234", "version"}, "a multicast address"},
        RefusalCase{"UdpUnspecified", {"--udp", "0.0.0.0", "version"}, "the unspecified address"},
        RefusalCase{"EmptyUsbPath", {"--usb-path", "", "version"}, "--usb-path needs a PATH"},
        RefusalCase{"Ipv6AddressWithPort", {"--udp", "[::1]:6234", "version"}, "the UDP link speaks IPv4"},
        RefusalCase{
            "OptionTwice", {"--usb", "1:2", "--usb", "3:4", "version"}, "--usb may be given only once"},
        RefusalCase{"RunAnywayWithoutFlash",
                    {"--udp", "127.0.0.1", "--run-anyway", "program", "x.hex"},
                    "--run-anyway applies to flash only"},
        RefusalCase{"TraceWithoutDevice", {"--trace", "list"}, "--trace shows the frames"},
        RefusalCase{"LinkForInfo", {"--udp", "127.0.0.1", "info", "x.hex"}, "info reads only the FILE"},
        RefusalCase{"SerialForList", {"--serial", "/dev/ttyS0", "list"}, "only --usb"},
        // An option of another command after the command (and its FILE), as before it.
        RefusalCase{"UdpAfterList", {"list", "--udp", "127.0.0.1"}, "only --usb"},
        RefusalCase{
            "ForceAfterErase", {"erase", "--force"}, "--force applies to program, verify and flash only"},
        RefusalCase{"NoVerifyAfterFlash",
                    {"--udp", "127.0.0.1", "flash", "x.hex", "--no-verify"},
                    "--no-verify applies to program only"},
        RefusalCase{
            "WaitAfterInfo", {"info", "x.hex", "--wait"}, "--wait and --station need a device command"},
        RefusalCase{"RecordAfterVerify",
                    {"--udp", "127.0.0.1", "verify", "x.hex", "--record", "r.jsonl"},
                    "--record applies to flash and program"},
        RefusalCase{"AttemptsForVersion",
                    {"--udp", "127.0.0.1", "--attempts", "2", "version"},
                    "--attempts applies"}),
    CaseName);

TEST(FlashCliBadInput, FileWithoutRecordsIsRefusedBeforeTheDeviceIsTouched)
{
    // The line has no leading colon and so is no hex record. The file ends up with no data at all
    // and gets the same message as one whose data lies elsewhere.
    CHexTempFile hex("this is not a hex file\n");
    // Nothing listens on this port: a refused file must not get as far as the link.
    const ProcessOutcome run = RunFlash({"--udp", "127.0.0.1:9", "program", hex.Path()});

    // Had the program gone on to the link, it would have printed its log and failed for want of an
    // answer. Status 2 with empty output shows that it stopped at the file.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "no data record lands in the flash window")) << run.err;
}

// Links that do not open: status 3 with the link's own text and what to do about it.
struct LinkFailureCase
{
    const char* name;
    std::vector<std::string> args;
    // The link's own error message, looked for in standard error.
    const char* text;
    // The added cause or advice, which must appear beside the link's message.
    const char* hint;
};

class FlashCliLinkFailureTest : public ::testing::TestWithParam<LinkFailureCase>
{
};

TEST_P(FlashCliLinkFailureTest, Exits3WithTheLinkText)
{
    const ProcessOutcome run = RunFlash(GetParam().args);

    // Status 3 lets a script tell a link that did not open from bad input (2) and from a device
    // that failed (1).
    EXPECT_EQ(run.status, 3);
    // The log goes to standard output and starts only once the link is open, so nothing may be
    // there yet.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, GetParam().text)) << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().hint)) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashCliLinkFailureTest,
    ::testing::Values(LinkFailureCase{"MissingSerialDevice",
                                      {"--serial", "/nonexistent/ttyTOVIK", "version"},
                                      "Not able to open com port!",
                                      "does not exist"},
                      // The fixed box stays; the line after it names the cause.
                      LinkFailureCase{"RegularFileAsSerialPort",
                                      {"--serial", TOVIK_SOURCE_DIR "/README.md", "version"},
                                      "Error in setting the COM port!",
                                      "README.md is not a serial port (it is a regular file)"},
                      LinkFailureCase{"DeviceNamedWithoutItsFolder",
                                      {"--serial", "null", "version"},
                                      "Not able to open com port!",
                                      "null does not exist; did you mean /dev/null?"},
                      // No such device is attached to a test machine.
                      LinkFailureCase{"AbsentUsbDevice",
                                      {"--usb", "0x4d8:0xf7a8", "erase"},
                                      "USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found",
                                      "tovik-flash list"}),
    CaseName);

TEST_F(FlashCliTest, SerialPortHeldByAnotherProgramExits3WithTheCause)
{
    StartPty();
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. O_CLOEXEC
    // keeps the descriptor out of the tovik-flash process, which must meet the port as a stranger
    // would.
    const int held = ::open(m_sim.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The test itself plays the other program. An flock lock belongs to this one opening of the
    // port, so a separate opening of the same path conflicts with it. LOCK_NB makes the test fail
    // at once, not hang, if the lock is already taken.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // This must finish before the descriptor is closed, because closing it gives up the lock.
    const ProcessOutcome run = Flash({"version"});
    ::close(held);

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "Not able to open com port!")) << run.err;
    EXPECT_TRUE(Contains(run.err, "held by another program")) << run.err;
}

// The help text itself is held to the README's copy in readme_e2e_test.
TEST(FlashCliVersion, PrintsTheProgramAndItsVersion)
{
    const ProcessOutcome version = RunFlash({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, number included, so a change of version has to be made here as
    // well.
    EXPECT_EQ(version.out, "tovik-flash 1.0.0\n");
}

// Help and version texts that standard output cannot take (a full disk): each program fails
// rather than leave a script with nothing and status 0.
struct LostOutputCase
{
    const char* name;
    // The full command line with the program's path in front, unlike the bare arguments of the
    // other cases, since two different programs are run.
    std::vector<std::string> argv;
    const char* says;
};

class LostHelpTextTest : public ::testing::TestWithParam<LostOutputCase>
{
};

TEST_P(LostHelpTextTest, FailsTheProgram)
{
    // Standard error goes to an ordinary file: it is the one place left where the program can
    // report the loss.
    const std::string errPath = MakeTempPath("lost-help-err");
    CChildProcess program;
    // Opening /dev/full succeeds, but every write to it fails as on a full disk. Buffered output
    // meets that error only when it is flushed, so a program that never checks the flush would
    // still end with status 0.
    ASSERT_TRUE(program.Start(GetParam().argv, "/dev/full", errPath));

    // The text was asked for correctly and only its delivery failed, so the status is 1 and not
    // the 2 of bad usage.
    EXPECT_EQ(program.Wait(kRunLimitMs), 1);
    EXPECT_TRUE(Contains(FileText(errPath), GetParam().says)) << FileText(errPath);
    std::remove(errPath.c_str());
}

// Help and version are tried separately for both programs. Each message starts with the program's
// name, so a script running several can tell which one lost its output.
INSTANTIATE_TEST_SUITE_P(Programs, LostHelpTextTest,
                         ::testing::Values(LostOutputCase{"FlashHelp",
                                                          {TOVIK_FLASH_PATH, "--help"},
                                                          "tovik-flash: cannot write to standard output"},
                                           LostOutputCase{"FlashVersion",
                                                          {TOVIK_FLASH_PATH, "--version"},
                                                          "tovik-flash: cannot write to standard output"},
                                           LostOutputCase{"BootSimHelp",
                                                          {TOVIK_BOOTSIM_PATH, "--help"},
                                                          "tovik-bootsim: cannot write to standard output"},
                                           LostOutputCase{"BootSimVersion",
                                                          {TOVIK_BOOTSIM_PATH, "--version"},
                                                          "tovik-bootsim: cannot write to standard output"}),
                         CaseName);
} // namespace
