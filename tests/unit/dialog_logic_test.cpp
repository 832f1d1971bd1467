// The window's logic with no toolkit and no device: the defaults, what each answer and missing
// answer leaves enabled, logged and prepared, and the file-load flow. The engine's
// notifications are fed to it directly, as a window's queue would hand them over.
#include "common/LogTexts.h"
#include "dialog/DialogLogic.h"
#include "harness/HexWriter.h"
#include "protocol/FailureLines.h"
#include "support/HexTempFile.h"
#include "support/LoaderAnswer.h"
#include "support/NamedCases.h"
#include "support/ScriptedDialogView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// The view lists enabled buttons by these names in this order, and tests compare the whole string,
// so a changed name or order breaks every expectation built on it.
const std::string kAllEight = "Program LoadHex Erase Verify RunApp Connect EPV BootVer";
const std::string kAllButRun = "Program LoadHex Erase Verify Connect EPV BootVer";

// What follows the last separator of a path.
std::string LastPart(const std::string& path)
{
    // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string
    // comes back. For "/tmp/a.hex" the last separator is at 4 and the result is "a.hex". A path
    // that ends in a separator gives an empty string.
    return path.substr(path.find_last_of("/\\") + 1);
}

// Intel HEX text of a sample image. Both generator arguments are fixed for a given size, so
// repeated calls describe the same input.
std::string Firmware(size_t bytes)
{
    const std::vector<uint8_t> data = MakeSampleFirmware(bytes, 321);
    return WriteIntelHex(data.data(), data.size(), 0x1D000000);
}

// Googletest builds a new fixture for each test, so no log, button state or loaded file carries
// over from one case to the next.
class DialogLogicTest : public ::testing::Test
{
protected:
    // OnInitDialog runs here, so a derived fixture must hand its options to this constructor;
    // setting them later would miss the start-up they decide.
    explicit DialogLogicTest(const DialogOptions& options = {}) : m_logic(m_view, m_events, options)
    {
        m_logic.OnInitDialog();
    }

    // Connected as a device connects, by its version answer; the log then starts empty.
    void ConnectByVersionAnswer()
    {
        // The two numbers are the major and minor version, here 1.0. The call goes straight to the
        // logic, so no worker or link is needed to count as connected.
        m_logic.OnLoaderResponse(Answer(CMD_GET_VERSION, 1, 0));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(m_logic.IsConnected());
        m_logic.ClearLog();
    }

    // Queues the path as the file dialog's answer, then presses the button. The path has to be
    // queued first because the dialog is answered within OnCommand. An empty path stands for a
    // cancelled dialog.
    void Load(const std::string& path)
    {
        m_view.files.push_back(path);
        m_logic.OnCommand(IDC_LOAD_HEX);
    }

    // Declaration order matters: m_logic is built on m_view and m_events, so both must come before
    // it. They are then also destroyed after it.
    CScriptedView m_view;
    CLoaderEventQueue m_events;
    CDialogLogic m_logic;
    CHexTempFile m_firmware{Firmware(2000)};
};

struct DefaultsCase
{
    const char* name;
    bool allLinks;
    // Empty means no explicit device; otherwise it is expected first in the port list.
    std::string serialDevice;
};

class DialogDefaultsTest : public ::testing::WithParamInterface<DefaultsCase>, public DialogLogicTest
{
protected:
    // GetParam can be used this early because googletest sets the parameter before it constructs
    // the fixture.
    DialogDefaultsTest()
        : DialogLogicTest(DialogOptions{GetParam().allLinks, GetParam().serialDevice, nullptr})
    {
    }
};

// What every start shows, whichever links are offered: only the USB settings take input.
TEST_P(DialogDefaultsTest, EveryStartShowsTheDefaults)
{
    const DefaultsCase& c = GetParam();
    EXPECT_EQ(m_view.title, "Tovik Firmware Loader V1.0");
    EXPECT_EQ(m_view.EnabledButtons(), "LoadHex Connect");
    EXPECT_EQ(m_view.At(IDC_CONNECT).text, "Connect");
    EXPECT_EQ(m_view.At(IDC_VID).text, "0x4D8");
    EXPECT_EQ(m_view.At(IDC_PID).text, "0xF7A8");
    // The first octet sits in the top byte: C0, A8, 01, 0B.
    EXPECT_EQ(m_view.At(IDC_IP_ADDRESS).address, 0xC0A8010Bu); // 192.168.1.11
    EXPECT_EQ(m_view.At(IDC_UDP_PORT).text, "6234");
    EXPECT_TRUE(m_view.At(IDC_USB_ENABLE).checked);
    EXPECT_FALSE(m_view.At(IDC_SERIAL_ENABLE).checked || m_view.At(IDC_ETH_ENABLE).checked);
    EXPECT_EQ(m_logic.SelectedLink(), LINK_USB_HID);
    for (const int field : {IDC_VID, IDC_PID})
    {
        EXPECT_TRUE(m_view.At(field).enabled) << field;
    }
    for (const int field : {IDC_COM_PORT, IDC_BAUD_RATE, IDC_IP_ADDRESS, IDC_UDP_PORT})
    {
        EXPECT_FALSE(m_view.At(field).enabled) << field;
    }
    EXPECT_EQ(m_view.At(IDC_BAUD_RATE).items, (Lines{"9600", "19200", "38400", "57600", "115200"}));
    // Selections count from 0, so 4 is "115200", the last of the five rates.
    EXPECT_EQ(m_view.At(IDC_BAUD_RATE).selection, 4);
    const Lines& ports = m_view.At(IDC_COM_PORT).items;
    // The ports depend on the machine running the test, so the expected size is computed: those
    // the logic counted, plus one for an explicit device.
    EXPECT_EQ(ports.size(), size_t(m_logic.SerialPortCount()) + (c.serialDevice.empty() ? 0 : 1));
    if (!c.serialDevice.empty())
    {
        EXPECT_EQ(ports.front(), c.serialDevice);
    }
    // A machine without serial ports leaves the list empty, and then nothing is selected (-1).
    EXPECT_EQ(m_view.At(IDC_COM_PORT).selection, ports.empty() ? -1 : 0);
    for (const int id : ALL_LINKS_CONTROLS)
    {
        EXPECT_EQ(m_view.At(id).shown, c.allLinks) << id;
    }
    EXPECT_TRUE(m_view.At(IDC_VID).shown);
    EXPECT_TRUE(m_view.log.empty());
    EXPECT_TRUE(m_view.timers.empty());
}

INSTANTIATE_TEST_SUITE_P(Links, DialogDefaultsTest,
                         ::testing::Values(DefaultsCase{"UsbOnly", false, ""},
                                           DefaultsCase{"AllLinks", true, "/dev/pts/explicit"}),
                         CaseName);

// One notification after an operation that saved the buttons (all but Run Application) and
// greyed them: what it enables, logs and prepares next.
struct NotificationCase
{
    const char* name;
    // True: a version answer is handled before the operation starts.
    bool connected;
    bool sequence; // started by Erase-Program-Verify, else by Erase
    int event;     // an answer's code, or minus the code of a command given up
    // The enabled buttons after the notification, in the order of kAllEight.
    std::string buttons;
    Lines log;
    bool sequenceAfter;
    uint8_t prepared; // the engine's command afterwards
};

class DialogNotificationTest : public ::testing::WithParamInterface<NotificationCase>, public DialogLogicTest
{
};

TEST_P(DialogNotificationTest, FollowsTheButtonTable)
{
    const NotificationCase& c = GetParam();
    if (c.connected)
    {
        ConnectByVersionAnswer();
    }
    Load(m_firmware.Path());
    m_logic.EnableOperationButtons(true);
    m_logic.EnableControl(IDC_RUN_APP, false);
    m_logic.OnCommand(c.sequence ? IDC_ERASE_PROG_VERIFY : IDC_ERASE);
    ASSERT_EQ(m_view.EnabledButtons(), "Connect");
    ASSERT_EQ(m_logic.IsSequenceRunning(), c.sequence);
    m_logic.ClearLog();

    if (c.event < 0)
    {
        m_logic.OnLoaderNoResponse(static_cast<uint8_t>(-c.event));
    }
    else
    {
        m_logic.OnLoaderResponse(Answer(static_cast<uint8_t>(c.event), 1, 2));
    }
    EXPECT_EQ(m_view.EnabledButtons(), c.buttons);
    EXPECT_EQ(m_view.LogLines(), c.log);
    EXPECT_EQ(m_view.log, m_logic.ConsoleText()); // the window shows the log as it is
    EXPECT_EQ(m_logic.IsSequenceRunning(), c.sequenceAfter);
    EXPECT_EQ(m_logic.EngineSnapshot().command, c.prepared);
    EXPECT_EQ(m_view.At(IDC_CONNECT).text,
              c.connected || c.event == CMD_GET_VERSION ? "Disconnect" : "Connect");
}

const std::string kVersion12 = "Bootloader Firmware Version: 1.2";
INSTANTIATE_TEST_SUITE_P(
    Events, DialogNotificationTest,
    ::testing::Values(
        NotificationCase{
            "EraseAnswered", true, false, CMD_ERASE, kAllButRun, {LogText::FlashErased}, false, CMD_ERASE},
        NotificationCase{"EraseAnsweredInSequence",
                         true,
                         true,
                         CMD_ERASE,
                         "Connect",
                         {LogText::FlashErased},
                         true,
                         CMD_PROGRAM},
        NotificationCase{"ProgramAnswered",
                         true,
                         false,
                         CMD_PROGRAM,
                         kAllEight,
                         {LogText::ProgrammingCompleted},
                         false,
                         CMD_ERASE},
        NotificationCase{"ProgramAnsweredInSequence",
                         true,
                         true,
                         CMD_PROGRAM,
                         "Connect",
                         {LogText::ProgrammingCompleted},
                         true,
                         CMD_VERIFY},
        NotificationCase{"VerifyAnswered",
                         true,
                         true,
                         CMD_VERIFY,
                         kAllEight,
                         {LogText::VerifyFailed, "", "Command issued to run application"},
                         false,
                         CMD_RUN},
        NotificationCase{"VersionAnswered",
                         true,
                         false,
                         CMD_GET_VERSION,
                         "LoadHex Erase Connect BootVer",
                         {kVersion12},
                         false,
                         CMD_ERASE},
        NotificationCase{"VersionAnsweredInSequence",
                         true,
                         true,
                         CMD_GET_VERSION,
                         "Connect",
                         {kVersion12},
                         true,
                         CMD_ERASE},
        NotificationCase{"FirstVersionAnswer",
                         false,
                         false,
                         CMD_GET_VERSION,
                         "LoadHex Erase Connect BootVer",
                         {LogText::DeviceConnected, kVersion12},
                         false,
                         CMD_ERASE},
        NotificationCase{"EraseUnansweredInSequence",
                         true,
                         true,
                         -CMD_ERASE,
                         kAllButRun,
                         {LogText::NoResponse, kMaybeIncompleteApplication},
                         false,
                         CMD_ERASE},
        NotificationCase{"VersionUnanswered",
                         true,
                         false,
                         -CMD_GET_VERSION,
                         kAllButRun,
                         {LogText::NoResponse},
                         false,
                         CMD_ERASE},
        NotificationCase{"RunUnanswered", true, false, -CMD_RUN, "Connect", {}, false, CMD_ERASE},
        NotificationCase{"EraseAnsweredNotConnected",
                         false,
                         false,
                         CMD_ERASE,
                         "Connect",
                         {LogText::FlashErased},
                         false,
                         CMD_ERASE},
        NotificationCase{"EraseUnansweredNotConnected",
                         false,
                         true,
                         -CMD_ERASE,
                         "Connect",
                         {LogText::NoResponse, kMaybeIncompleteApplication},
                         false,
                         CMD_ERASE}),
    CaseName);

// Load Hex File, a drop and the command line all take one path: what each kind of file leaves.
struct LoadCase
{
    const char* name;
    std::string content; // empty: no such file
    bool cancelled;
    bool connected;
    Lines log;
    // Only the reason; the test puts the file name and "cannot be flashed:" before it.
    std::string box; // empty: none
    bool loaded;
    // Empty: the load leaves the buttons as they were.
    std::string buttons;
};

class DialogLoadTest : public ::testing::WithParamInterface<LoadCase>, public DialogLogicTest
{
};

TEST_P(DialogLoadTest, LeavesWhatLoadHexFileLeaves)
{
    const LoadCase& c = GetParam();
    if (c.connected)
    {
        ConnectByVersionAnswer();
    }
    // A file is created even for cases that need none, because its path supplies an existing
    // folder for the missing-file case.
    const CHexTempFile file(c.content.empty() ? "unused" : c.content);
    // Cancelled is tested first, since that case has empty content too. A missing file gets a name
    // beside the real one, so its folder can still be checked below.
    const std::string path = c.cancelled ? "" : c.content.empty() ? file.Path() + ".gone.hex" : file.Path();
    const std::string before = m_view.EnabledButtons();
    Load(path);

    EXPECT_EQ(m_view.fileDialogs, Lines{"Hex File (*.hex)|*.hex| at "});
    EXPECT_EQ(m_view.LogLines(), c.log);
    EXPECT_EQ(m_logic.IsHexLoaded(), c.loaded);
    EXPECT_EQ(m_view.EnabledButtons(), c.buttons.empty() ? before : c.buttons);
    EXPECT_EQ(m_view.title, "Tovik Firmware Loader V1.0" + (c.loaded ? " - " + LastPart(path) : ""));
    // An ASSERT, because shown[0] is read next.
    ASSERT_EQ(m_view.shown.size(), c.box.empty() ? 0u : 1u);
    if (!c.box.empty())
    {
        EXPECT_EQ(m_view.shown[0].text, LastPart(path) + " cannot be flashed:\n" + c.box);
        EXPECT_EQ(m_view.shown[0].icon, MessageIcon::Error);
        EXPECT_TRUE(m_view.shown[0].owned);
    }
    // The next dialog opens where this file was; a cancel keeps the folder as it was.
    m_logic.OnCommand(IDC_LOAD_HEX);
    // The last entry belongs to the second opening. The folder is remembered even when the file
    // was missing or had a bad checksum.
    EXPECT_EQ(m_view.fileDialogs.back(),
              "Hex File (*.hex)|*.hex| at " +
                  (c.cancelled ? "" : std::filesystem::path(path).parent_path().string()));

    // A file dropped while Load Hex File is greyed is not taken.
    m_logic.EnableOperationButtons(false);
    EXPECT_FALSE(m_logic.TakesFiles());
    const std::string log = m_view.log;
    m_logic.LoadHexFileFrom(m_firmware.Path());
    // Every load logs a line, whether it succeeds or fails, so an unchanged log shows that the
    // drop was ignored.
    EXPECT_EQ(m_view.log, log);
    // The dropped file is a good one: had it been taken, the cases that loaded nothing would now
    // report a loaded file.
    EXPECT_EQ(m_logic.IsHexLoaded(), c.loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DialogLoadTest,
    ::testing::Values(LoadCase{"Flashable", Firmware(300), false, false, {LogText::HexLoaded}, "", true, ""},
                      LoadCase{"FlashableWhileConnected",
                               Firmware(300),
                               false,
                               true,
                               {LogText::HexLoaded},
                               "",
                               true,
                               kAllButRun},
                      LoadCase{"BadChecksum",
                               ":020000041D00DD\n:0400000001020304F1\n",
                               false,
                               true,
                               {LogText::HexLoadFailed},
                               "line 2: bad record checksum",
                               false,
                               ""},
                      LoadCase{"Missing", "", false, false, {LogText::HexLoadFailed}, "", false, ""},
                      LoadCase{"Cancelled", "", true, true, {LogText::HexLoadFailed}, "", false, ""}),
    CaseName);

} // namespace
