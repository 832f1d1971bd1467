// tovik-flash.exe as a Windows user runs it, under Wine, against the Linux simulator: over
// Winsock UDP on loopback and over a COM port that Wine maps to the simulator's pseudo-terminal.
// The expectations are the Linux program's; where Wine cannot show what Windows does (a UDP
// send to a closed port is not refused, SIGTERM ends a Wine process outright), nothing is
// asserted about it.
#include "harness/HexWriter.h"
#include "harness/SimProcess.h"
#include "support/DeviceFlash.h"
#include "support/FlashCli.h"
#include "support/HexTempFile.h"
#include "support/JsonLines.h"
#include "support/NamedCases.h"
#include "support/PeerSocket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// Wine's prefix: where its drive letters and COM ports are symbolic links.
std::string WinePrefix()
{
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return prefix;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.wine";
}

// A file of the Linux side as a Windows program names it: Wine's drive Z: is the root.
std::string WindowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// A COM port of the test's own: Wine opens "COMn" as the device its link
// $WINEPREFIX/dosdevices/comn points at. The first free number is taken, so tests that run
// at once each get their own.
class CWineComPort
{
public:
    explicit CWineComPort(const std::string& device)
    {
        const std::string folder = WinePrefix() + "/dosdevices/com";
        for (int number = 10; number <= 255 && m_name.empty(); ++number)
        {
            const std::string link = folder + std::to_string(number);
            if (::symlink(device.c_str(), link.c_str()) == 0)
            {
                m_link = link;
                m_name = "COM" + std::to_string(number);
            }
            else if (errno != EEXIST)
            {
                m_error = link + ": " + std::strerror(errno);
                return;
            }
        }
    }
    ~CWineComPort()
    {
        if (!m_link.empty())
            ::unlink(m_link.c_str());
    }
    CWineComPort(const CWineComPort&) = delete;
    CWineComPort& operator=(const CWineComPort&) = delete;

    // "COMn", or empty when no port could be made (Error() says why).
    const std::string& Name() const { return m_name; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_link;
    std::string m_name;
    std::string m_error;
};

class WineFlashTest : public FlashCliTest
{
protected:
    WineFlashTest() { m_flash = {TOVIK_WINE, TOVIK_WINDOWS_FLASH_PATH}; }
    ~WineFlashTest() override
    {
        for (const std::string* path : {&m_outPath, &m_record})
            std::remove(path->c_str());
    }

    // The simulator on a pseudo-terminal, reached by tovik-flash.exe as a COM port at 115200 baud.
    void StartCom(const std::vector<std::string>& extra = {})
    {
        ASSERT_NO_FATAL_FAILURE(StartPty(extra));
        m_com = std::make_unique<CWineComPort>(m_sim.PtyPath());
        ASSERT_FALSE(m_com->Name().empty()) << m_com->Error();
        m_link = {"--serial", m_com->Name(), "--baud", "115200"};
    }
    // tovik-flash.exe started in the background with its standard output to m_outPath, signalled
    // once that holds `text`; its exit status.
    int SignalOnceItSays(const std::vector<std::string>& args, const std::string& text, int signal)
    {
        CChildProcess flash;
        if (!flash.Start(FlashArgv(args), m_outPath))
            return -2;
        EXPECT_TRUE(WaitForText(m_outPath, text)) << FileText(m_outPath);
        flash.Signal(signal);
        return flash.Wait(kRunLimitMs);
    }

    std::unique_ptr<CWineComPort> m_com;
    std::string m_outPath = MakeTempPath("wine-flash-out");
    std::string m_record = MakeTempPath("wine-flash-record");
};

// The parameter: the link the flash goes over.
struct LinkCase
{
    const char* name;
    bool serial;
};

class WineFlashLinkTest : public WineFlashTest, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(WineFlashLinkTest, FlashOf256KiBIsVerifiedAndTheDeviceHoldsTheFile)
{
    if (GetParam().serial)
        StartCom();
    else
        StartUdp();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(256 * 1024, 20);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"flash", WindowsPath(hex.Path())});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LogLines(run.out), RunLog(With(kFlashLog, {RangeLine(firmware)}))) << "lines end as on Linux";
    EXPECT_EQ(run.err, "");
    ExpectFlashHolds(firmware);
}

INSTANTIATE_TEST_SUITE_P(Links, WineFlashLinkTest,
                         ::testing::Values(LinkCase{"Udp", false},
                                           LinkCase{"ComPortOnAPseudoTerminal", true}),
                         CaseName);

// The parameter: a UDP link on which no answer comes.
struct SilentCase
{
    const char* name;
    bool served; // a simulator that drops every request, or a port nobody serves
};

class WineFlashSilentTest : public WineFlashTest, public ::testing::WithParamInterface<SilentCase>
{
};

TEST_P(WineFlashSilentTest, EndsWithNoResponseAndStatus1)
{
    if (GetParam().served)
        StartUdp({"--drop", "1"});
    else
        m_link = {"--udp", "127.0.0.1:" + std::to_string(CPeerSocket().Port())};

    const ProcessOutcome run = Flash({"version"});

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The log on standard output, its failure lines on standard error.
    EXPECT_EQ(LogLines(run.out), RunLog({"Please reset device and invoke bootloader"}));
    // Windows reports a refusal from a closed port; Wine sends into it without one, so the
    // line may end after the attempts.
    EXPECT_TRUE(Contains(run.err, "No Response from the device. Operation failed\nversion: no answer from " +
                                      m_link[1] + " after 30 attempts of 200 ms"))
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Links, WineFlashSilentTest,
                         ::testing::Values(SilentCase{"SimulatorDropsEveryRequest", true},
                                           SilentCase{"PortNobodyServes", false}),
                         CaseName);

TEST_F(WineFlashTest, KilledPeerMidFlashIsNamedWithTheHangUpAndTheIncompleteApplication)
{
    StartCom({"--baud", "115200"});
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(131072, 21)));
    CChildProcess flash;
    ASSERT_TRUE(flash.Start(FlashArgv({"flash", WindowsPath(hex.Path())}), m_outPath, m_outPath));
    ASSERT_TRUE(WaitForText(m_outPath, "Programming: ")) << FileText(m_outPath);
    ::kill(m_sim.Pid(), SIGKILL);

    EXPECT_EQ(flash.Wait(kRunLimitMs), 1);
    const std::string out = FileText(m_outPath);
    EXPECT_TRUE(Contains(out, "No Response from the device. Operation failed\nprogram: no answer from " +
                                  m_com->Name() +
                                  " after 3 attempts of 500 ms: the other end of the line hung up"))
        << out;
    EXPECT_TRUE(
        Contains(out, "The application on the board is incomplete; the board stays in its bootloader"))
        << out;
}

TEST_F(WineFlashTest, InterruptMidFlashArrivesAsCtrlCAndEndsWithStatus130)
{
    StartCom({"--baud", "115200"});
    CHexTempFile hex(FirmwareHex(MakeSampleFirmware(131072, 22)));

    const int status = SignalOnceItSays({"--json", "flash", WindowsPath(hex.Path())}, "\"progress\"", SIGINT);

    EXPECT_EQ(status, 130) << FileText(m_outPath);
    const std::vector<JsonObject> objects = ParseJsonLines(FileText(m_outPath));
    ASSERT_FALSE(objects.empty());
    const JsonObject& result = objects.back();
    EXPECT_EQ(result.at("type").text, "result");
    EXPECT_EQ(result.at("status").text, "interrupted");
    EXPECT_EQ(result.at("exit").number, 130);
}

// The parameter: a file that cannot be flashed as it stands.
struct RefusedCase
{
    const char* name;
    std::string content;
    const char* reason;
};

class WineFlashRefusedTest : public WineFlashTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(WineFlashRefusedTest, IsRefusedBeforeTheLinkOpens)
{
    StartUdpLogged();
    CHexTempFile bad(GetParam().content);

    const ProcessOutcome run = Flash({"flash", WindowsPath(bad.Path())});

    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, GetParam().reason)) << run.err;
    EXPECT_EQ(SimRequests(), std::vector<std::string>{}) << "the device was touched";
}

INSTANTIATE_TEST_SUITE_P(
    Files, WineFlashRefusedTest,
    ::testing::Values(RefusedCase{"BadChecksum",
                                  HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n" +
                                      WithBadChecksum(HexRecordLine(0, 0, std::string(16, '\x42'))) + "\n",
                                  "line 2: bad record checksum (--force flashes it anyway)"},
                      RefusedCase{"OnlyOutsideTheWindow",
                                  HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n" +
                                      HexRecordLine(0, 0, std::string(16, '\x42')) + "\n",
                                  "no data record lands in the flash window"}),
    CaseName);

// Both values the same: of one kind, and equal in what that kind carries.
bool SameValue(const JsonValue& a, const JsonValue& b)
{
    return a.kind == b.kind && a.boolean == b.boolean && a.number == b.number && a.text == b.text;
}

TEST_F(WineFlashTest, JsonLinesParseAndTheResultIsTheLinuxProgramsOwn)
{
    StartUdp();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(16384, 23);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"--json", "flash", WindowsPath(hex.Path())});

    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_FALSE(objects.empty());
    std::set<std::string> types;
    std::vector<std::string> steps;
    for (const JsonObject& object : objects)
    {
        types.insert(object.at("type").text);
        if (object.at("type").text == "step")
            steps.push_back(object.at("step").text + " " + object.at("event").text);
    }
    EXPECT_EQ(types, (std::set<std::string>{"log", "step", "progress", "result"}));
    EXPECT_EQ(steps, (std::vector<std::string>{"version start", "version end", "erase start", "erase end",
                                               "program start", "program end", "verify start", "verify end",
                                               "run start", "run end"}));
    const JsonObject& windows = objects.back();
    EXPECT_EQ(windows.at("type").text, "result");
    EXPECT_EQ(windows.at("status").text, "ok");
    EXPECT_TRUE(windows.at("verified").boolean);
    EXPECT_EQ(windows.at("device_crc").number, DeviceCrc(firmware));
    EXPECT_EQ(windows.at("firmware").text, WindowsPath(hex.Path())) << "the name as given, in UTF-8";

    // The same flash by the Linux program: every figure of the result agrees (the SHA-256 of
    // the file, its size, the CRCs); only the time and the file's name differ.
    m_flash = {TOVIK_FLASH_PATH};
    const ProcessOutcome linuxRun = Flash({"--json", "flash", hex.Path()});
    ASSERT_EQ(linuxRun.status, 0) << linuxRun.err;
    JsonObject onLinux = ParseJsonLines(linuxRun.out).back();
    JsonObject onWindows = windows;
    for (const char* differs : {"elapsed_s", "firmware"})
    {
        onLinux.erase(differs);
        onWindows.erase(differs);
    }
    for (const auto& [key, value] : onLinux)
    {
        ASSERT_EQ(onWindows.count(key), 1u) << key;
        EXPECT_TRUE(SameValue(onWindows.at(key), value))
            << key << ": " << onWindows.at(key).text << onWindows.at(key).number << " on Windows, "
            << value.text << value.number << " on Linux";
    }
    EXPECT_EQ(onWindows.size(), onLinux.size());
}

TEST_F(WineFlashTest, RecordLinesParseAndFollowEachOther)
{
    StartUdp();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(2048, 24);
    CHexTempFile hex(FirmwareHex(firmware));

    ASSERT_EQ(
        Flash({"--no-verify", "--record", WindowsPath(m_record), "program", WindowsPath(hex.Path())}).status,
        0);
    // Written as on Linux: a word that starts with "/" is a file, as on Linux, not an option in
    // the Windows style.
    ASSERT_EQ(Flash({"--record", m_record, "flash", hex.Path()}).status, 0);

    const std::vector<JsonObject> records = ParseJsonLines(FileText(m_record));
    ASSERT_EQ(records.size(), 2u) << FileText(m_record);
    EXPECT_EQ(records[0].at("outcome").text, "ok");
    EXPECT_FALSE(records[0].at("verified").boolean);
    EXPECT_EQ(records[1].at("outcome").text, "ok");
    EXPECT_TRUE(records[1].at("verified").boolean);
    EXPECT_EQ(records[1].at("verify_crc").number, DeviceCrc(firmware));
    ExpectFlashHolds(firmware);
}
} // namespace

namespace
{
// The name Device Manager shows for a port, from the ports class of SetupAPI. The port and its
// device are put into the registry in the same Wine session as the list (Wine keeps the table
// of present ports only while its server runs), and the device is taken out again.
TEST(WineListTest, ShowsAPortByTheNameTheSystemGivesIt)
{
    const std::string device =
        "HKLM\\System\\CurrentControlSet\\Enum\\ROOT\\PORTS\\TOVIK" + std::to_string(::getpid());
    const std::string ports = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
    // A batch file: cmd takes quotes only as it reads them itself, not as Wine passes arguments.
    const std::string script = "@echo off\r\n"
                               "reg add " +
                               device +
                               " /v ClassGUID /d {4D36E978-E325-11CE-BFC1-08002BE10318} /f >NUL\r\n"
                               "reg add " +
                               device +
                               " /v FriendlyName /d \"Tovik Test Port (COM240)\" /f >NUL\r\n"
                               "reg add \"" +
                               device +
                               "\\Device Parameters\" /v PortName /d COM240 /f >NUL\r\n"
                               "reg add " +
                               ports + " /v TovikTest /d COM240 /f >NUL\r\n" +
                               WindowsPath(TOVIK_WINDOWS_FLASH_PATH) +
                               " list\r\n"
                               "reg delete " +
                               ports +
                               " /v TovikTest /f >NUL\r\n"
                               "reg delete " +
                               device + " /f >NUL\r\n";
    const std::string batch = MakeTempPath("wine-list") + ".bat";
    ASSERT_TRUE(static_cast<bool>(std::ofstream(batch) << script));
    const ProcessOutcome run = RunToExit({TOVIK_WINE, "cmd", "/c", WindowsPath(batch)}, kRunLimitMs);
    std::remove(batch.c_str());

    EXPECT_TRUE(Contains(run.out, "    COM240  \"Tovik Test Port (COM240)\"")) << run.out << run.err;
}
} // namespace
