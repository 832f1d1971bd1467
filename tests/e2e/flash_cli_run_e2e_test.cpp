// tovik-flash flashing a device: whole runs and single steps over UDP on loopback and over a
// pseudo-terminal, devices that fail, files refused before the device is touched, and stop
// signals. The flash is judged by the simulator's dump against the generator's bytes.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/JsonLines.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
TEST_F(FlashCliTest, FlashOverUdpProgramsTheFileAndLogsEachStep)
{
    StartUdp({"--fw-version", "2.200"});
    const std::vector<uint8_t> firmware = MakeSampleFirmware(6001, 1);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = RunLog(kFlashLog);
    expected[3] = "Bootloader Firmware Version: 2.200"; // bytes above 127 print unsigned
    expected.push_back(RangeLine(firmware));
    EXPECT_EQ(LogLines(run.out), expected);
    EXPECT_EQ(run.err, "") << "no bar or message when standard error is no terminal";
    ExpectFlashHolds(firmware);
}

TEST_F(FlashCliTest, FlashOverPseudoTerminalProgramsTheFile)
{
    StartPty();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(3000, 2);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LogLines(run.out), RunLog(With(kFlashLog, {RangeLine(firmware)})));
    ExpectFlashHolds(firmware);
}

// An erase that outlasts its 5 s time-out is sent again, and the device erases twice: the
// program request must wait out the second erase's answer, or it meets a busy device.
TEST_F(FlashCliTest, AnEraseSlowerThanItsTimeOutStillEndsProgrammed)
{
    StartUdp({"--erase-ms", "5600"});
    const std::vector<uint8_t> firmware = MakeSampleFirmware(2048, 4);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ExpectFlashHolds(firmware);
}

TEST_F(FlashCliTest, SingleCommandsEachDoTheirStep)
{
    StartUdp();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(2048, 3);
    CHexTempFile hex(FirmwareHex(firmware));
    const std::string kRange = RangeLine(firmware);
    struct Step
    {
        std::vector<std::string> args;
        std::vector<std::string> tail; // the lines after the version
    };
    const Step steps[] = {
        {{"version"}, {}},
        {{"erase"}, {"Flash Erased"}},
        {{"program", hex.Path()}, {"Programming completed", "Verification successfull", kRange}},
        {{"verify", hex.Path()}, {"Verification successfull", kRange}},
        {{"run"}, {"", "Command issued to run application"}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.args.front());
        const ProcessOutcome run = Flash(step.args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected(kFlashLog.begin(), kFlashLog.begin() + 3);
        expected.insert(expected.end(), step.tail.begin(), step.tail.end());
        EXPECT_EQ(LogLines(run.out), RunLog(expected));
    }
    ExpectFlashHolds(firmware);
}

TEST_F(FlashCliTest, SilentDeviceEndsWithNoResponseAndStatus1)
{
    StartUdp({"--drop", "1"});

    const ProcessOutcome run = FlashMerged({"version"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        LogLines(run.out),
        RunLog({"Please reset device and invoke bootloader", "No Response from the device. Operation failed",
                "version: no answer from " + m_link[1] + " after 30 attempts of 200 ms"}));
}

TEST_F(FlashCliTest, VerifyAgainstUnprogrammedFlashFailsWithStatus1)
{
    StartUdp();
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(512, 4)));

    const ProcessOutcome run = FlashMerged({"verify", hex.Path()});

    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = LogLines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    // The range is less than a page: nothing to narrow down, the page is named at once.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"Verification failed",
                                        "Differs in 0x9D000000-0x9D0001FF (512 bytes), 1 page in all"}));
}

// A worn cell inside a flashed file: both commands that verify name its page, and only it.
class FlashCliLocateTest : public FlashCliTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(FlashCliLocateTest, FailedVerifyNamesThePageOfTheWornCell)
{
    StartUdpLogged({"--stuck-byte", "0x9D001234"});
    const std::vector<uint8_t> firmware = MakeSampleFirmware(16384, 11);
    ASSERT_NE(firmware[0x1234], 0xFF) << "the cell must be programmed to something else";
    CHexTempFile hex(FirmwareHex(firmware));
    const std::string record = MakeTempPath("flash-cli-locate-record");
    const bool flash = std::string(GetParam()) == "flash";
    if (!flash)
    {
        ASSERT_EQ(Flash({"--quiet", "flash", hex.Path()}).status, 1);
    }

    const ProcessOutcome run = FlashMerged({GetParam(), hex.Path()});
    // Only a flash keeps a record.
    const ProcessOutcome json =
        Flash(flash ? std::vector<std::string>{"--json", "--record", record, "flash", hex.Path()}
                    : std::vector<std::string>{"--json", "verify", hex.Path()});

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<std::string> lines = LogLines(run.out);
    const auto failed = std::find(lines.begin(), lines.end(), "Verification failed");
    ASSERT_NE(failed, lines.end()) << run.out;
    ASSERT_NE(failed + 1, lines.end()) << run.out;
    EXPECT_EQ(failed[1], "Differs in 0x9D001000-0x9D0013FF (1 KiB), 1 page in all") << run.out;

    EXPECT_EQ(json.status, 1);
    const std::vector<JsonObject> objects = ParseJsonLines(json.out);
    ASSERT_FALSE(objects.empty());
    std::vector<JsonObject> results{objects.back()};
    if (flash)
    {
        const std::vector<JsonObject> records = ParseJsonLines(FileText(record));
        std::remove(record.c_str());
        ASSERT_EQ(records.size(), 1u);
        results.push_back(records[0]);
    }
    for (const JsonObject& result : results)
    {
        EXPECT_EQ(result.at("differs").text, "0x9D001000-0x9D0013FF");
        EXPECT_EQ(result.at("differing_pages").number, 1);
        EXPECT_FALSE(result.at("differs_cut_short").boolean);
    }
    EXPECT_EQ(objects.back().at("status").text, "verify-failed");
}

// The command itself serves as the test's name, so a failure shows which of the two broke.
INSTANTIATE_TEST_SUITE_P(Commands, FlashCliLocateTest, ::testing::Values("flash", "verify"),
                         [](const auto& command) { return std::string(command.param); });

TEST_F(FlashCliTest, WhollyWrongImageIsLocatedWithinTheBoundAndSaysSo)
{
    StartUdpLogged();
    CHexTempFile flashed(FirmwareHex(MakeSampleFirmware(65536, 12)));
    CHexTempFile other(FirmwareHex(MakeSampleFirmware(65536, 13)));
    ASSERT_EQ(Flash({"--quiet", "flash", flashed.Path()}).status, 0);
    const size_t verifiesBefore = SimLogCount("verify: ");

    const ProcessOutcome run = FlashMerged({"verify", other.Path()});

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<std::string> lines = LogLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Differs in 0x9D000000-0x9D00FFFF (64 KiB), at most 64 pages in all; the list is "
                            "cut short after 48 requests")
        << run.out;
    EXPECT_EQ(SimLogCount("verify: ") - verifiesBefore, 1u + 48u) << "the verify and the bounded narrowing";
}

// A device with a worn flash cell at the first address: the byte programmed there never sticks.
std::string FileOverTheStuckByte()
{
    // The address record gives the upper half 0x1D00, and the device address is 0x80000000 above
    // it: 0x1D000000 becomes 0x9D000000. The explicit length 2 keeps the zero byte, which would
    // otherwise end the string. Data and end-of-file records follow.
    return HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n" +
           HexRecordLine(0, 0, std::string(16, '\xAA')) + "\n" + HexRecordLine(1, 0, "") + "\n";
}

// The parameter: whether the command line has --run-anyway.
class FlashCliMismatchTest : public FlashCliTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(FlashCliMismatchTest, FailedVerificationStartsTheApplicationOnlyWhenAsked)
{
    StartUdp({"--stuck-byte", "0x9D000000"});
    CHexTempFile hex(FileOverTheStuckByte());
    std::vector<std::string> args{"flash", hex.Path()};
    const bool runAnyway = GetParam();
    if (runAnyway)
        args.push_back("--run-anyway");

    const ProcessOutcome run = FlashMerged(args);

    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = LogLines(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Verification failed"), lines.end()) << run.out;
    EXPECT_EQ(Contains(run.out, "Command issued to run application"), runAnyway) << run.out;
}

INSTANTIATE_TEST_SUITE_P(RunAnyway, FlashCliMismatchTest, ::testing::Bool(),
                         [](const auto& runAnyway)
                         { return std::string(runAnyway.param ? "RunAnyway" : "Default"); });

// Files that cannot be flashed as they stand are refused before the link opens: the device
// keeps the application it held. --force lets bad checksums through, never anything else.
struct RefusedCase
{
    const char* name;
    std::string content;
    // Text that standard error must contain; the rest of the message is not checked.
    const char* reason;
};

class FlashCliRefusedTest : public FlashCliTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(FlashCliRefusedTest, DeviceKeepsItsApplication)
{
    StartUdp();
    // A known image goes in first. Without it the test could not tell an untouched device from one
    // that was erased before the file was refused.
    const std::vector<uint8_t> firmware = MakeSampleFirmware(1024, 8);
    CHexTempFile good(FirmwareHex(firmware));
    ASSERT_EQ(Flash({"--quiet", "flash", good.Path()}).status, 0);
    CHexTempFile bad(GetParam().content);

    for (const char* command : {"flash", "program"})
    {
        const ProcessOutcome run = Flash({command, bad.Path()});
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(run.out, "") << "nothing reached the device";
        EXPECT_TRUE(Contains(run.err, GetParam().reason)) << run.err;
    }
    // Checked after both commands, so an erase or a write by either would show.
    ExpectFlashHolds(firmware);
}

std::string BadChecksumFile()
{
    return HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n" +
           WithBadChecksum(HexRecordLine(0, 0, std::string(16, '\x42'))) + "\n";
}

// The addresses follow from the records: upper half 0x1FC0 gives 0x1FC00000 + 0x80000000 =
// 0x9FC00000, above the window's end at 0x9D4FFFFF. The long line is a colon and 1200 digits,
// hence 1201 characters. In the last case a good image follows the stray record, so one bad line
// is enough to refuse the whole file.
INSTANTIATE_TEST_SUITE_P(
    Files, FlashCliRefusedTest,
    ::testing::Values(RefusedCase{"BadChecksum", BadChecksumFile(),
                                  "line 2: bad record checksum (--force flashes it anyway)"},
                      RefusedCase{"OnlyOutsideTheWindow",
                                  HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n" +
                                      HexRecordLine(0, 0, std::string(16, '\x42')) + "\n",
                                  "no data record lands in the flash window"},
                      RefusedCase{"LineTooLong", ":" + std::string(1200, 'A') + "\n",
                                  "line 1: record line too long to send (1201 characters, at most 993)"},
                      // No address record yet: 0x80000000, below the window.
                      RefusedCase{
                          "DataBelowTheWindow",
                          HexRecordLine(0, 0, std::string(16, '\x42')) + "\n" +
                              FirmwareHex(MakeSampleFirmware(64, 9)),
                          "line 1: data at 0x80000000 lies outside the flash window 0x9D000000-0x9D4FFFFF "
                          "(--force flashes it anyway)"}),
    CaseName);

TEST_F(FlashCliTest, ForceFlashesBadChecksumsAndStillReportsThem)
{
    StartUdp();
    CHexTempFile bad(BadChecksumFile());

    const ProcessOutcome run = Flash({"--force", "flash", bad.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "line 2: bad record checksum")) << run.err;
    // It has no end-of-file record either: let through, and said as well.
    EXPECT_TRUE(Contains(run.err, "no end-of-file record: the file ends after line 2")) << run.err;
    ExpectFlashHolds(std::vector<uint8_t>(16, 0x42));
}

TEST_F(FlashCliTest, ProgramWithoutVerifySaysSo)
{
    StartUdp();
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(256, 9)));

    const ProcessOutcome run = Flash({"--no-verify", "program", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    // Both lines are in one string, so the notice must come directly after the completion line.
    EXPECT_TRUE(Contains(run.out, "Programming completed\nVerification skipped (--no-verify)\n")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Verification successfull")) << run.out;
}

struct SignalCase
{
    int signal;
    const char* name;
};

class FlashCliSignalTest : public FlashCliTest, public ::testing::WithParamInterface<SignalCase>
{
};

TEST_P(FlashCliSignalTest, StopSignalEndsTheWaitWithStatus130)
{
    // A device that never answers keeps the program waiting for seconds, long enough for the
    // signal to arrive in the middle of the wait.
    StartUdp({"--drop", "1"});
    const std::string outPath = MakeTempPath("flash-cli-signal-out");
    CChildProcess flash;
    // Started in the background with its output in a file, because the test has to read that
    // output while the program is still running.
    ASSERT_TRUE(flash.Start(FlashArgv({"version"}), outPath));

    // Signal once the program is waiting for the version answer.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    // If the prompt never appears, the loop gives up at the limit and the signal is sent anyway;
    // the check of the status then decides.
    while (std::chrono::steady_clock::now() < limit && !Contains(FileText(outPath), "Please reset device"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    flash.Signal(GetParam().signal);

    // 130 is 128 + 2, the shell's convention for SIGINT. SIGTERM and SIGHUP would be 143 and 129
    // by the same rule, but the program has to give 130 for all three.
    EXPECT_EQ(flash.Wait(kRunLimitMs), 130) << "tovik-flash did not stop on " << GetParam().name;
    std::remove(outPath.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, FlashCliSignalTest,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         CaseName);
} // namespace
