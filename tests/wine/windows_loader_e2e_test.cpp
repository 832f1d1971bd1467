// tovik-loader.exe, the native window, as an operator uses it under Wine: started with a file,
// the Ethernet link chosen and pointed at the Linux simulator on loopback, Connect pressed. A
// driver program in the same Wine prefix presses the buttons and reads the log by window
// messages. Only 127.0.0.1 is ever used.
#include "dialog/ControlIds.h"
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/PeerSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// A file of the Linux side as a Windows program names it: Wine's drive Z: is the root.
std::string WindowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

std::string Id(int id)
{
    return std::to_string(id);
}

class WineLoaderTest : public FlashCliTest
{
protected:
    ~WineLoaderTest() override
    {
        // A window a failed test left open goes with its process.
        m_loader.Wait(0);
        std::remove(m_loaderOut.c_str());
    }

    // The window with every link's settings, as the Qt program's --all-links shows them.
    void StartLoader(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {TOVIK_WINE, TOVIK_WINDOWS_LOADER_PATH, "--all-links"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(m_loader.Start(argv, m_loaderOut, m_loaderOut));
    }
    // The driver's steps on the window, run to their end.
    ProcessOutcome Drive(const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv = {TOVIK_WINE, TOVIK_WINDOWS_DRIVER_PATH, "--limit",
                                         std::to_string(kRunLimitMs)};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return RunToExit(argv, kRunLimitMs * 2);
    }
    // Ethernet at 127.0.0.1:`port`, then Connect.
    static std::vector<std::string> ConnectOverUdp(uint16_t port)
    {
        return {"click",          Id(IDC_ETH_ENABLE),   "address", Id(IDC_IP_ADDRESS), "127.0.0.1", "text",
                Id(IDC_UDP_PORT), std::to_string(port), "click",   Id(IDC_CONNECT)};
    }
    static std::vector<std::string> Then(std::vector<std::string> steps, const std::vector<std::string>& more)
    {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    }

    CChildProcess m_loader;
    std::string m_loaderOut = MakeTempPath("wine-loader-out");
};

TEST_F(WineLoaderTest, FileFromTheCommandLineIsFlashedVerifiedAndStartedOverEthernet)
{
    StartUdp();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(64 * 1024, 31);
    CHexTempFile hex(FirmwareHex(firmware));
    ASSERT_NO_FATAL_FAILURE(StartLoader({WindowsPath(hex.Path())}));

    const ProcessOutcome run =
        Drive(Then(Then({"wait-log", "Hex file loaded successfully"}, ConnectOverUdp(m_sim.UdpPort())),
                   {"wait-log", "Command issued to run application", "log", "enabled", "close"}));

    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // The log of the run, then the enabled buttons.
    const std::vector<std::string> log = {"Device connected",
                                          "Bootloader Firmware Version: 1.0",
                                          "Flash Erased",
                                          "Programming completed",
                                          "Verification successfull",
                                          "",
                                          "Command issued to run application"};
    ASSERT_GE(lines.size(), log.size()) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + std::ptrdiff_t(log.size())), log)
        << run.out;
    // After the verify answer every button is offered again, Run Application included.
    std::vector<std::string> enabled(lines.begin() + std::ptrdiff_t(log.size()), lines.end());
    std::sort(enabled.begin(), enabled.end());
    std::vector<std::string> all;
    for (const int id : {IDC_PROGRAM, IDC_LOAD_HEX, IDC_ERASE, IDC_VERIFY, IDC_RUN_APP, IDC_CONNECT,
                         IDC_ERASE_PROG_VERIFY, IDC_BOOT_VER})
        all.push_back(Id(id));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(enabled, all) << run.out;
    // Yes to the exit question ends the program.
    EXPECT_EQ(m_loader.Wait(kRunLimitMs), 0) << FileText(m_loaderOut);
    ExpectFlashHolds(firmware);
}

// A worn cell: the native window names the page that differs, as the command line does, then
// starts the application as after every verify answer.
TEST_F(WineLoaderTest, FailedVerifyNamesTheDifferingPage)
{
    StartUdp({"--stuck-byte", "0x9D001234"});
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(8000, 31)));
    ASSERT_NO_FATAL_FAILURE(StartLoader({WindowsPath(hex.Path())}));

    const ProcessOutcome run =
        Drive(Then(Then({"wait-log", "Hex file loaded successfully"}, ConnectOverUdp(m_sim.UdpPort())),
                   {"wait-log", "Command issued to run application", "log", "close"}));

    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    const std::vector<std::string> tail = {"Verification failed",
                                           "Differs in 0x9D001000-0x9D0013FF (1 KiB), 1 page in all", "",
                                           "Command issued to run application"};
    ASSERT_GE(lines.size(), tail.size()) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - std::ptrdiff_t(tail.size()), lines.end()), tail)
        << run.out;
    EXPECT_EQ(m_loader.Wait(kRunLimitMs), 0) << FileText(m_loaderOut);
}

TEST_F(WineLoaderTest, NobodyOnThePortGivesTheNoAnswerLinesAndOnlyConnectStaysOffered)
{
    CPeerSocket silent; // holds the port, answers nothing
    ASSERT_NO_FATAL_FAILURE(StartLoader({}));

    const ProcessOutcome run = Drive(
        Then(ConnectOverUdp(silent.Port()), {"wait-log", "No Response from the device. Operation failed",
                                             "wait-log", "attempts", "log", "enabled", "close"}));

    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "Please reset device and invoke bootloader");
    EXPECT_EQ(lines[1], "No Response from the device. Operation failed");
    const std::string noAnswer =
        "version: no answer from 127.0.0.1:" + std::to_string(silent.Port()) + " after 30 attempts of 200 ms";
    EXPECT_EQ(lines[2].rfind(noAnswer, 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], Id(IDC_CONNECT)) << "only Connect is offered while not connected";
    EXPECT_EQ(m_loader.Wait(kRunLimitMs), 0) << FileText(m_loaderOut);
}
} // namespace
