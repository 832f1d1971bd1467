// The window's logic with no toolkit, running against a simulated USB bootloader through the
// real USB link and engine: whole runs with and without a file at Connect, missing answers,
// removals of the device and the exit question. The worker's notifications wait in a queue
// until the test hands them over, as a window's message queue holds them.
#include "common/LogTexts.h"
#include "dialog/DialogLogic.h"
#include "harness/HexWriter.h"
#include "protocol/FailureLines.h"
#include "support/DeviceFlash.h"
#include "support/HexTempFile.h"
#include "support/LoaderAnswer.h"
#include "support/NamedCases.h"
#include "support/ScriptedDialogView.h"
#include "support/SimHidDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string kAllEight = "Program LoadHex Erase Verify RunApp Connect EPV BootVer";
const std::string kAllButRun = "Program LoadHex Erase Verify Connect EPV BootVer";
const std::string kRunIssued = "Command issued to run application";
// However slow the machine, a step of these runs is over long before this.
constexpr auto kPatience = 20s;

// A clock that runs 50 ms per look, so that attempts given up take moments.
std::atomic<uint32_t> g_tick{1};
uint32_t FastTick()
{
    return g_tick.fetch_add(50);
}

class DialogRunsTest : public ::testing::Test
{
protected:
    // The logic on a device that never answers `mutedCode` (0: answers all), its engine on
    // `tick` (nullptr: the real clock).
    void Start(uint8_t mutedCode = 0, TickSource tick = nullptr)
    {
        SimOptions simOptions;
        simOptions.muteCode = mutedCode;
        m_device = std::make_unique<CSimHidDevice>(simOptions);
        m_view = std::make_unique<CScriptedView>();
        DialogOptions options;
        options.hidBackend = m_device.get();
        options.tickSource = tick;
        m_logic = std::make_unique<CDialogLogic>(*m_view, m_events, options);
        m_logic->OnInitDialog(); // from here a link that cannot open says why in a box
    }

    void TearDown() override { m_logic.reset(); }

    // Hands the next notification over, once it has come; false when none came in time.
    bool HandleNext(std::chrono::milliseconds wait = kPatience)
    {
        const std::optional<LoaderEvent> event = m_events.Wait(wait);
        if (event)
        {
            m_logic->OnLoaderEvent(*event);
        }
        return event.has_value();
    }

    // Handles notifications until `done` holds (true) or none comes in time (false).
    bool HandleUntil(const std::function<bool()>& done)
    {
        while (!done())
        {
            if (!HandleNext())
            {
                return false;
            }
        }
        return true;
    }

    void Click(int id) { m_logic->OnCommand(id); }

    void ConnectToDevice()
    {
        Click(IDC_CONNECT);
        ASSERT_TRUE(HandleUntil([this] { return m_logic->IsConnected(); }));
    }

    // (last log line => enabled buttons) after each notification from now on.
    void TraceNotifications()
    {
        m_logic->m_afterNotificationHook = [this]
        {
            const Lines lines = m_view->LogLines();
            m_trace.push_back((lines.empty() ? "" : lines.back()) + " => " + m_view->EnabledButtons());
        };
    }

    std::unique_ptr<CSimHidDevice> m_device;
    std::unique_ptr<CScriptedView> m_view;
    CLoaderEventQueue m_events;
    std::unique_ptr<CDialogLogic> m_logic;
    std::vector<uint8_t> m_firmware = MakeSampleFirmware(3000, 77);
    std::string m_hexText = WriteIntelHex(m_firmware.data(), m_firmware.size(), 0x1D000000);
    CHexTempFile m_file{m_hexText};
    Lines m_trace;
};

// The same with a table of cases.
template <class Case>
class DialogRunsCaseTest : public ::testing::WithParamInterface<Case>, public DialogRunsTest
{
};

// A link's message from another thread takes its turn in the window's queue behind what the
// engine reported before it, and shows as a box only then; on the window's thread it shows at
// once.
TEST_F(DialogRunsTest, AnOperatorMessageFromAnotherThreadWaitsItsTurnInTheQueue)
{
    Start();
    ConnectToDevice();
    Click(IDC_BOOT_VER);
    ASSERT_TRUE(HandleUntil([this] { return m_view->EnabledButtons() == "LoadHex Erase Connect BootVer"; }));
    m_events.PostLoaderResponse(Answer(CMD_GET_VERSION, 2, 7));
    std::thread([] { ShowOperatorMessage("from elsewhere", "Socket Error", MessageIcon::Error); }).join();
    EXPECT_TRUE(m_view->shown.empty());

    ASSERT_TRUE(HandleNext());
    EXPECT_EQ(m_view->LogLines().back(), "Bootloader Firmware Version: 2.7");
    EXPECT_TRUE(m_view->shown.empty());
    ASSERT_TRUE(HandleNext());
    ASSERT_EQ(m_view->shown.size(), 1u);
    EXPECT_EQ(m_view->shown[0].caption + "|" + m_view->shown[0].text, "Socket Error|from elsewhere");

    ShowOperatorMessage("here", "", MessageIcon::Error);
    ASSERT_EQ(m_view->shown.size(), 2u);
    EXPECT_EQ(m_view->shown[1].caption + "|" + m_view->shown[1].text, "Error|here");
}

// A whole run with no file at Connect, every command answered: the buttons after each step.
TEST_F(DialogRunsTest, WholeRunWithoutFileAtConnect)
{
    Start();
    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::string buttons;
        std::string connectCaption;
    };
    const std::function<void()> handleOne = [this] { ASSERT_TRUE(HandleNext()); };
    const Step steps[] = {
        {"Connect, link opened", [this] { Click(IDC_CONNECT); }, "Connect", "Connect"},
        {"version answer", [this] { ASSERT_TRUE(HandleUntil([this] { return m_logic->IsConnected(); })); },
         "LoadHex Erase Connect BootVer", "Disconnect"},
        {"Load Hex File",
         [this]
         {
             m_view->files.push_back(m_file.Path());
             Click(IDC_LOAD_HEX);
         },
         kAllButRun, "Disconnect"},
        {"Erase-Program-Verify pressed", [this] { Click(IDC_ERASE_PROG_VERIFY); }, "Connect", "Disconnect"},
        {"erase answered", handleOne, "Connect", "Disconnect"},
        {"programming completed", handleOne, "Connect", "Disconnect"},
        {"verify answered", handleOne, kAllEight, "Disconnect"},
        {"Disconnect", [this] { Click(IDC_CONNECT); }, "LoadHex Connect", "Connect"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(m_view->EnabledButtons(), step.buttons);
        EXPECT_EQ(m_view->At(IDC_CONNECT).text, step.connectCaption);
    }
    EXPECT_EQ(m_view->LogLines(),
              (Lines{LogText::DeviceConnected, "USB device sim-hid-0", "Bootloader Firmware Version: 1.0",
                     LogText::HexLoaded, LogText::FlashErased, LogText::ProgrammingCompleted,
                     LogText::VerifyOk, "", kRunIssued, LogText::DeviceDisconnected}));
    EXPECT_EQ(m_view->log, m_logic->ConsoleText());
    EXPECT_TRUE(m_device->Flash() == FlashHolding(m_firmware));
    EXPECT_FALSE(m_logic->IsWorkerRunning());
    EXPECT_FALSE(m_logic->IsLinkOpen(LINK_USB_HID));
    EXPECT_EQ(m_view->timers, (std::map<int, int>{{PROGRESS_TIMER_ID, PROGRESS_TIMER_PERIOD_MS}}));
}

// A file loaded before Connect: the buttons it enables, the pause, then Erase-Program-Verify by
// itself, with the bar following each step. A version answer that came during the pause is
// handled after Connect returned; without one the window never counts as connected.
struct ChainCase
{
    const char* name;
    bool versionAnswered;
    Lines trace;
    std::string connectCaption;
};

using DialogChainTest = DialogRunsCaseTest<ChainCase>;

TEST_P(DialogChainTest, ConnectWithFileFlashesAfterThePause)
{
    const ChainCase& c = GetParam();
    Start(c.versionAnswered ? 0 : CMD_GET_VERSION);
    m_view->files.push_back(m_file.Path());
    Click(IDC_LOAD_HEX);
    ASSERT_EQ(m_view->EnabledButtons(), "LoadHex Connect");
    std::vector<LoaderEvent> duringPause;
    m_view->onPause = [&](int)
    {
        // The device has its moment: what it answers now waits for the window.
        if (c.versionAnswered)
        {
            const std::optional<LoaderEvent> answer = m_events.Wait(kPatience);
            ASSERT_TRUE(answer);
            duringPause.push_back(*answer);
        }
    };
    TraceNotifications();

    Click(IDC_CONNECT);
    ASSERT_EQ(m_view->pauses.size(), 1u);
    EXPECT_EQ(m_view->pauses[0].milliseconds, 1000);
    EXPECT_EQ(m_view->pauses[0].buttons, kAllButRun);
    EXPECT_EQ(m_view->EnabledButtons(), "Connect");
    EXPECT_TRUE(m_logic->IsSequenceRunning());
    EXPECT_EQ(m_logic->SavedButtons(), 0xEFu); // all but Run Application
    EXPECT_EQ(m_view->LogLines(), (Lines{LogText::HexLoaded, LogText::PleaseReset}));

    // Each tick shows the command under way: attempts, or for the program the file's lines.
    std::vector<int> barRanges;
    for (const LoaderEvent& event : duringPause)
    {
        m_logic->OnLoaderEvent(event);
    }
    while (m_logic->IsSequenceRunning())
    {
        m_view->Tick(*m_logic);
        if (barRanges.empty() || barRanges.back() != m_view->progress.first)
        {
            barRanges.push_back(m_view->progress.first);
        }
        ASSERT_TRUE(HandleNext());
    }
    EXPECT_EQ(m_trace, c.trace);
    const int fileLines = int(std::count(m_hexText.begin(), m_hexText.end(), '\n'));
    EXPECT_EQ(barRanges, (std::vector<int>{3, fileLines, 3})); // erase, program, verify
    EXPECT_EQ(m_view->At(IDC_CONNECT).text, c.connectCaption);
    EXPECT_EQ(m_view->LogLines().back(), kRunIssued);
    EXPECT_TRUE(m_device->Flash() == FlashHolding(m_firmware));
}

INSTANTIATE_TEST_SUITE_P(
    Version, DialogChainTest,
    ::testing::Values(ChainCase{"Answered",
                                true,
                                {"Bootloader Firmware Version: 1.0 => Connect", "Flash Erased => Connect",
                                 "Programming completed => Connect", kRunIssued + " => " + kAllEight},
                                "Disconnect"},
                      ChainCase{"NeverAnswered",
                                false,
                                {"Flash Erased => Connect", "Programming completed => Connect",
                                 kRunIssued + " => Connect"},
                                "Connect"}),
    CaseName);

// A command that runs out of attempts: what the log says, which buttons come back and what the
// bar is left at. The link stays open and the worker runs on.
struct NoAnswerCase
{
    const char* name;
    uint8_t mutedCode;
    bool sequence; // connected, a file loaded, then Erase-Program-Verify; else Connect alone
    Lines logTail;
    std::string buttons;
    // "full": the version's attempts all used; "part": a program stopped early shows the lines
    // read; "empty": an erase that never finished shows nothing done.
    const char* bar;
};

using DialogNoAnswerTest = DialogRunsCaseTest<NoAnswerCase>;

TEST_P(DialogNoAnswerTest, SaysWhichStepWentUnanswered)
{
    const NoAnswerCase& c = GetParam();
    Start(c.mutedCode, FastTick);
    if (c.sequence)
    {
        ConnectToDevice();
        m_view->files.push_back(m_file.Path());
        Click(IDC_LOAD_HEX);
        Click(IDC_ERASE_PROG_VERIFY);
    }
    else
    {
        Click(IDC_CONNECT);
    }
    ASSERT_TRUE(HandleUntil([&] { return m_view->LogLines().back() == c.logTail.back(); }));
    const Lines lines = m_view->LogLines();
    ASSERT_GE(lines.size(), c.logTail.size());
    EXPECT_EQ(Lines(lines.end() - long(c.logTail.size()), lines.end()), c.logTail);
    EXPECT_EQ(m_view->EnabledButtons(), c.buttons);
    EXPECT_FALSE(m_logic->IsSequenceRunning());
    EXPECT_TRUE(m_logic->IsLinkOpen(LINK_USB_HID));
    EXPECT_TRUE(m_logic->IsWorkerRunning());
    m_view->Tick(*m_logic);
    const auto [maximum, position] = m_view->progress;
    const std::string bar = position == 0 ? "empty" : position == maximum ? "full" : "part";
    EXPECT_EQ(bar, c.bar) << position << " of " << maximum;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DialogNoAnswerTest,
    ::testing::Values(
        NoAnswerCase{"VersionAfterConnect",
                     CMD_GET_VERSION,
                     false,
                     {LogText::PleaseReset, LogText::NoResponse,
                      "version: no answer from sim-hid-0 after 30 attempts of 200 ms"},
                     "Connect",
                     "full"},
        NoAnswerCase{"EraseInSequence",
                     CMD_ERASE,
                     true,
                     {LogText::NoResponse, "erase: no answer from sim-hid-0 after 3 attempts of 5000 ms",
                      kMaybeIncompleteApplication},
                     kAllButRun,
                     "empty"},
        NoAnswerCase{"ProgramInSequence",
                     CMD_PROGRAM,
                     true,
                     {LogText::FlashErased, LogText::NoResponse,
                      "program: no answer from sim-hid-0 after 3 attempts of 500 ms", kIncompleteApplication},
                     kAllButRun,
                     "part"}),
    CaseName);

// A device-change notification while connected over USB, or the removal that comes while the
// version is still awaited: only the removal of the open device counts, and it acts as Connect.
struct RemovalCase
{
    const char* name;
    bool connected;
    int selectAfterConnect; // a link box clicked before the notification; 0: none
    bool fromEngine;        // the device fails a read, and the engine reports it
    std::string device;     // empty: the open device's path
    Lines logTail;
    std::string buttons;
    bool linkOpen;
    Lines boxes;
};

using DialogRemovalTest = DialogRunsCaseTest<RemovalCase>;

TEST_P(DialogRemovalTest, RemovalOfTheOpenDeviceActsAsConnect)
{
    const RemovalCase& c = GetParam();
    Start(c.connected ? 0 : CMD_GET_VERSION);
    if (c.connected)
    {
        ConnectToDevice();
    }
    else
    {
        Click(IDC_CONNECT);
    }
    if (c.selectAfterConnect != 0)
    {
        Click(c.selectAfterConnect);
    }
    if (c.fromEngine)
    {
        m_device->Unplug();
        ASSERT_TRUE(HandleNext());
    }
    else
    {
        if (c.device.empty())
        {
            m_device->Unplug(); // gone, as the system says
        }
        m_logic->OnDeviceRemoved(c.device.empty() ? m_device->Path() : c.device);
    }
    const Lines lines = m_view->LogLines();
    EXPECT_EQ(Lines(lines.end() - long(c.logTail.size()), lines.end()), c.logTail);
    EXPECT_EQ(m_view->EnabledButtons(), c.buttons);
    EXPECT_EQ(m_logic->IsLinkOpen(LINK_USB_HID), c.linkOpen);
    EXPECT_EQ(m_logic->IsWorkerRunning(), c.linkOpen);
    Lines boxes;
    for (const ShownMessage& box : m_view->shown)
    {
        boxes.push_back(box.caption + "|" + box.text + (box.owned ? "" : " (unowned)"));
    }
    EXPECT_EQ(boxes, c.boxes);
}

const Lines kConnected = {LogText::DeviceConnected, "USB device sim-hid-0",
                          "Bootloader Firmware Version: 1.0"};
INSTANTIATE_TEST_SUITE_P(
    Notifications, DialogRemovalTest,
    ::testing::Values(RemovalCase{"RemovalOfTheOpenDevice",
                                  true,
                                  0,
                                  false,
                                  "",
                                  {LogText::DeviceDisconnected},
                                  "LoadHex Connect",
                                  false,
                                  {}},
                      RemovalCase{"SamePathInOtherCase",
                                  true,
                                  0,
                                  false,
                                  "SIM-HID-0",
                                  {LogText::DeviceDisconnected},
                                  "LoadHex Connect",
                                  false,
                                  {}},
                      RemovalCase{"ReadFailsMidRun",
                                  true,
                                  0,
                                  true,
                                  "",
                                  {LogText::DeviceDisconnected},
                                  "LoadHex Connect",
                                  false,
                                  {}},
                      RemovalCase{"AnotherDevice",
                                  true,
                                  0,
                                  false,
                                  "sim-hid-1",
                                  kConnected,
                                  "LoadHex Erase Connect BootVer",
                                  true,
                                  {}},
                      RemovalCase{"EthernetTickedMeanwhile",
                                  true,
                                  IDC_ETH_ENABLE,
                                  false,
                                  "sim-hid-0",
                                  kConnected,
                                  "LoadHex Erase Connect BootVer",
                                  true,
                                  {}},
                      // Not connected, Connect runs again: the reopen finds no device and says so.
                      RemovalCase{
                          "RemovedWhileVersionAwaited",
                          false,
                          0,
                          false,
                          "",
                          {LogText::PleaseReset},
                          "Connect",
                          false,
                          {"Error|USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found (unowned)"}}),
    CaseName);

// Every way out but a stop signal asks first; only Yes ends the window, with the worker
// stopped and the link closed on the way.
struct ExitCase
{
    const char* name;
    bool viaStopSignal;
    bool answer;
    Lines asked;
    bool ended;
};

using DialogExitTest = DialogRunsCaseTest<ExitCase>;

TEST_P(DialogExitTest, AsksBeforeTheWindowEnds)
{
    const ExitCase& c = GetParam();
    Start();
    ConnectToDevice();
    m_view->answers.push_back(c.answer);
    if (c.viaStopSignal)
    {
        m_logic->Exit();
    }
    else
    {
        m_logic->OnBnClickedCancel();
    }
    EXPECT_EQ(m_view->asked, c.asked);
    EXPECT_EQ(m_view->ended, c.ended);
    EXPECT_EQ(m_logic->IsWorkerRunning(), !c.ended);
    EXPECT_EQ(m_logic->IsLinkOpen(LINK_USB_HID), !c.ended);
    EXPECT_EQ(m_view->timers.empty(), c.ended);
    EXPECT_TRUE(m_logic->IsConnected()); // nothing else of the window changes
}

INSTANTIATE_TEST_SUITE_P(Ways, DialogExitTest,
                         ::testing::Values(ExitCase{"No", false, false, {"Exit|Confirm Exit?"}, false},
                                           ExitCase{"Yes", false, true, {"Exit|Confirm Exit?"}, true},
                                           ExitCase{"StopSignal", true, false, {}, true}),
                         CaseName);

} // namespace
