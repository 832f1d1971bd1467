// The native window as the dialog logic's view: what the logic asks lands on the right
// controls, the worker's notifications reach the logic on the window's thread, files come in
// from the command line and by a drop, and the About entry opens the About box. Under Wine
// these need an X display (scripts/windows starts Xvfb).
#include "common/Version.h"
#include "common/win32/WideText.h"
#include "dialog/ControlNames.h"
#include "support/NamedCases.h"
#include "support/win32/WindowMessages.h"
#include "winapp/CaptionLayout.h"
#include "winapp/LoaderWindow.h"
#include "winapp/resource.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <dbt.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Runs the thread's messages until `done` holds, at most 10 s; false when it never did.
template <class Condition> bool PumpUntil(Condition done)
{
    // The clock counts milliseconds in 64 bits, so the sum does not wrap round. The condition is
    // tried before the time is looked at, so one that already holds succeeds without pumping.
    const ULONGLONG end = GetTickCount64() + 10000;
    while (!done())
    {
        if (GetTickCount64() >= end)
            return false;
        MSG message;
        // Empties the queue before the condition is tried again. The null window takes the
        // messages of all windows of this thread as well as those posted to the thread itself.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Gives other threads time to post, without keeping the processor busy.
        Sleep(5);
    }
    return true;
}

// A small Intel HEX file in the temporary folder, removed with the object.
class CHexFile
{
public:
    // The file exists from here until the destructor, so the object has to be alive for as long as
    // the window may still read it.
    explicit CHexFile(const wchar_t* name)
    {
        wchar_t folder[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, folder);
        m_folder = folder;
        // GetTempPathW ends the folder with a backslash. It is taken off because Folder() is
        // compared with the folder the program remembers, which has none at its end.
        if (!m_folder.empty() && m_folder.back() == L'\\')
            m_folder.pop_back();
        m_path = m_folder + L"\\" + name;
        // Three Intel HEX records: the upper half of the address (1D00), four data bytes 01 to 04
        // at offset 0, and the end record. The last byte of each makes its sum 0 modulo 256:
        // 04+01+02+03+04 is 0E, and F2 completes it.
        const char text[] = ":020000041D00DD\r\n:0400000001020304F2\r\n:00000001FF\r\n";
        // Opened without sharing, so nobody else can read the file until CloseHandle below.
        // CREATE_ALWAYS replaces one left by an earlier run.
        HANDLE file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        // One byte less than the array, so that the literal's terminating zero stays out of the
        // file.
        WriteFile(file, text, DWORD(sizeof text - 1), &written, nullptr);
        CloseHandle(file);
    }
    ~CHexFile() { DeleteFileW(m_path.c_str()); }
    // A copy would delete the same file a second time, and too early for the object still using
    // it.
    CHexFile(const CHexFile&) = delete;
    CHexFile& operator=(const CHexFile&) = delete;

    const std::wstring& Path() const { return m_path; }
    const std::wstring& Folder() const { return m_folder; }

private:
    std::wstring m_folder;
    std::wstring m_path;
};

// Reads from the registry what the program stored, past the view, so that a test sees the saved
// value itself. A value that is missing, of another type or too long for the buffer gives an empty
// string.
std::wstring RememberedFolder()
{
    wchar_t folder[MAX_PATH] = {};
    // In bytes, not characters, as the registry functions count.
    DWORD size = sizeof folder;
    if (RegGetValueW(HKEY_CURRENT_USER, SETTINGS_KEY, L"LoadHexFolder", RRF_RT_REG_SZ, nullptr, folder,
                     &size) != ERROR_SUCCESS)
        return {};
    return folder;
}

// Gives each test a window of its own, made in SetUp on the test's thread. Messages sent from the
// test are therefore handled before SendMessageW returns, while posted ones wait until PumpUntil
// runs.
class LoaderWindowTest : public testing::Test
{
protected:
    // Once for each suite, before its first window is made. The fixtures derived from this one
    // inherit it.
    static void SetUpTestSuite() { InitWindowControls(); }

    // Every link's settings shown, so that each control can be looked at.
    void Open(const std::wstring& hexFile = {})
    {
        LoaderWindowOptions options;
        options.logic.allLinks = true;
        options.hexFile = hexFile;
        m_window = std::make_unique<CLoaderWindow>(Self(), options);
        m_dialog = m_window->Create();
        // An ASSERT leaves only the function it stands in. Callers wrap Open in
        // ASSERT_NO_FATAL_FAILURE so that they stop too and do not go on with a null window.
        ASSERT_NE(m_dialog, nullptr) << "no window could be made: under Wine this needs an X display "
                                        "(scripts/windows starts Xvfb)";
    }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open()); }

    HWND Item(int id) const { return GetDlgItem(m_dialog, id); }
    // This reference and the one from Logic() lead into m_window, so they must be asked for again
    // after the window has been replaced.
    IDialogView& View() { return m_window->View(); }
    CDialogLogic& Logic() { return m_window->Logic(); }

    std::unique_ptr<CLoaderWindow> m_window;
    // Only the handle; the object in m_window stands behind it. Open sets both together.
    HWND m_dialog = nullptr;
};

TEST_F(LoaderWindowTest, StartsWithTheLogicsDefaultsOnTheControls)
{
    EXPECT_EQ(TextOf(m_dialog), L"Tovik Firmware Loader V" TOVIK_VERSION_SHORT);
    EXPECT_EQ(TextOf(Item(IDC_VID)), L"0x4D8");
    EXPECT_EQ(TextOf(Item(IDC_PID)), L"0xF7A8");
    EXPECT_EQ(SendMessageW(Item(IDC_USB_ENABLE), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(TextOf(Item(IDC_UDP_PORT)), L"6234");
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_UDP_PORT))) << "Ethernet is not the chosen link";
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_LOAD_HEX)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_CONNECT)));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_PROGRAM)));
    // The baud rates in the logic's order, although the template's list sorts what it is given.
    HWND baud = Item(IDC_BAUD_RATE);
    // Without the sorting style the comparison below would prove little. As text, 115200 would
    // come first and 9600 last.
    ASSERT_TRUE(GetWindowLongW(baud, GWL_STYLE) & CBS_SORT);
    std::vector<std::wstring> rates;
    for (LRESULT i = 0; i < SendMessageW(baud, CB_GETCOUNT, 0, 0); ++i)
    {
        // CB_GETLBTEXT is not told the size of the buffer, so it must have room for the longest
        // item and its zero.
        wchar_t item[32] = {};
        SendMessageW(baud, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(item));
        rates.emplace_back(item);
    }
    EXPECT_EQ(rates, (std::vector<std::wstring>{L"9600", L"19200", L"38400", L"57600", L"115200"}));
    // The last of the five, 115200.
    EXPECT_EQ(SendMessageW(baud, CB_GETCURSEL, 0, 0), 4);
}

TEST_F(LoaderWindowTest, EveryLinksSettingsShowWithTheSwitchTheFramesAndLabelsToo)
{
    // Hides everything in the list first, so that what is visible afterwards was shown by the
    // calls below.
    for (const int id : ALL_LINKS_CONTROLS)
    {
        View().ShowControl(id, false);
    }
    for (const wchar_t* caption : {L"Serial Port", L"Ethernet", L"IP Address", L"UDP Port"})
    {
        // Searched by caption among the dialog's children, because the template gives these
        // controls the shared IDC_STATIC and GetDlgItem could not tell them apart.
        HWND control = FindWindowExW(m_dialog, nullptr, nullptr, caption);
        ASSERT_NE(control, nullptr) << caption;
        EXPECT_FALSE(IsWindowVisible(control)) << "unnamed in the template, and still reached: " << caption;
    }
    View().ShowControl(IDC_ETH_GROUP, true);
    View().ShowControl(IDC_IP_LABEL, true);
    // IsWindowVisible is false for any child of a hidden window. These two being true shows that
    // the main window is visible, so the false results come from the controls themselves.
    EXPECT_TRUE(IsWindowVisible(FindWindowExW(m_dialog, nullptr, nullptr, L"Ethernet")));
    EXPECT_TRUE(IsWindowVisible(FindWindowExW(m_dialog, nullptr, nullptr, L"IP Address")));
    // Each identifier must reach its own control: showing the frame and one label leaves the other
    // label hidden.
    EXPECT_FALSE(IsWindowVisible(FindWindowExW(m_dialog, nullptr, nullptr, L"UDP Port")));
}

// Tab walks the layout left to right and top to bottom, and each field's label stands right
// before it, where a screen reader takes its name from.
TEST_F(LoaderWindowTest, TabFollowsTheLayoutAndEachLabelPrecedesItsField)
{
    std::vector<int> reachable;
    for (const int id : kTabOrder)
    {
        if (IsWindowVisible(Item(id)) && IsWindowEnabled(Item(id)))
            reachable.push_back(id);
    }
    ASSERT_GT(reachable.size(), 3u);
    std::vector<int> visited{reachable.front()};
    for (HWND at = Item(reachable.front());;)
    {
        at = GetNextDlgTabItem(m_dialog, at, FALSE);
        if (at == nullptr || at == Item(reachable.front()) || visited.size() > 2 * reachable.size())
            break;
        visited.push_back(GetDlgCtrlID(at));
    }
    EXPECT_EQ(visited, reachable);

    for (const auto& [label, field] :
         {std::pair{L"VID", IDC_VID}, std::pair{L"PID", IDC_PID}, std::pair{L"IP Address", IDC_IP_ADDRESS},
          std::pair{L"UDP Port", IDC_UDP_PORT}, std::pair{L"Com Port", IDC_COM_PORT},
          std::pair{L"Baud Rate", IDC_BAUD_RATE}})
    {
        wchar_t text[64] = {};
        GetWindowTextW(GetWindow(Item(field), GW_HWNDPREV), text, int(std::size(text)));
        EXPECT_STREQ(text, label) << "before control " << field;
    }
}

struct TextCase
{
    const char* name;
    int id;
    std::string utf8;
    std::wstring shown;
};

const TextCase TEXTS[] = {
    {"ascii_in_an_edit", IDC_VID, "0x1234", L"0x1234"},
    {"accents_and_euro_in_an_edit", IDC_PID,
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x82\xAC",
     L"Gr\u00FC\u00DFe \u20AC"},
    {"button_caption", IDC_CONNECT, "Disconnect", L"Disconnect"},
    {"empty", IDC_UDP_PORT, "", L""},
};

class ViewTextTest : public LoaderWindowTest, public testing::WithParamInterface<TextCase>
{
};

TEST_P(ViewTextTest, RoundTripsThroughTheControl)
{
    View().SetControlText(GetParam().id, GetParam().utf8);
    // Looks at the control without the view. The way there and back alone would also succeed if
    // both conversions were wrong in the same manner.
    EXPECT_EQ(TextOf(Item(GetParam().id)), GetParam().shown);
    EXPECT_EQ(View().ControlText(GetParam().id), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, ViewTextTest, testing::ValuesIn(TEXTS), CaseName);

TEST_F(LoaderWindowTest, ListsKeepTheGivenOrderAndSelection)
{
    // Sorted, the list would start with COM1, so finding COM10 in front proves the given order.
    // The selection 1 is COM2.
    View().FillList(IDC_COM_PORT, {"COM10", "COM2", "COM1"}, 1);
    HWND list = Item(IDC_COM_PORT);
    ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 3);
    wchar_t first[16] = {};
    SendMessageW(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
    EXPECT_STREQ(first, L"COM10");
    EXPECT_EQ(View().ListSelection(IDC_COM_PORT), 1);
    // -1 stands for no selection, and it is also what an empty combo box answers.
    View().FillList(IDC_COM_PORT, {}, -1);
    EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 0) << "the old items are gone";
    EXPECT_EQ(View().ListSelection(IDC_COM_PORT), -1);
}

TEST_F(LoaderWindowTest, AddressesRoundTripWithTheFirstOctetOnTop)
{
    for (const uint32_t address : {0x7F000001u, 0xC0A8010Bu, 0u, 0xFFFFFFFFu, 0x0A000102u})
    {
        View().SetAddress(IDC_IP_ADDRESS, address);
        DWORD shown = 0;
        SendMessageW(Item(IDC_IP_ADDRESS), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&shown));
        EXPECT_EQ(shown, address);
        EXPECT_EQ(View().Address(IDC_IP_ADDRESS), address);
    }
    // What the operator typed, field by field.
    SendMessageW(Item(IDC_IP_ADDRESS), IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 1));
    EXPECT_EQ(View().Address(IDC_IP_ADDRESS), 0x7F000001u);
}

TEST_F(LoaderWindowTest, TheBarTakesTheLogicsRangeAndPosition)
{
    HWND bar = Item(IDC_PROGRESS);
    // A part, the whole, nothing to do at all, and counts that do not fit in 16 bits.
    for (const auto& [done, total] :
         {std::pair<uint32_t, uint32_t>{120, 300}, {30, 30}, {0, 0}, {70000, 140000}})
    {
        // Goes through the logic, not straight to the view, so the scaling on the way to the bar
        // is tested too.
        Logic().SetProgress(done, total);
        PBRANGE range = {};
        SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
        const int position = int(SendMessageW(bar, PBM_GETPOS, 0, 0));
        // The upper limit is read from the bar and not assumed. Were it 0, every expected position
        // would be 0 and the comparison would say nothing.
        ASSERT_GT(range.iHigh, 0);
        EXPECT_EQ(range.iLow, 0);
        // The share of the bar filled is the share done, in whole steps of the bar.
        const uint64_t expected = total == 0 ? 0 : uint64_t(done) * uint32_t(range.iHigh) / total;
        // With an upper limit of 100, 120 of 300 would have to stand at 40; fractions of a step
        // are dropped. A total of 0 must leave the bar empty.
        EXPECT_EQ(uint64_t(position), expected) << done << " of " << total;
    }
}

TEST_F(LoaderWindowTest, EnablingAndShowingReachTheControl)
{
    View().EnableControl(IDC_PROGRAM, true);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_PROGRAM)));
    View().EnableControl(IDC_PROGRAM, false);
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_PROGRAM)));
    View().ShowControl(IDC_UDP_PORT, false);
    EXPECT_FALSE(IsWindowVisible(Item(IDC_UDP_PORT)));
    View().SetCheck(IDC_ETH_ENABLE, true);
    EXPECT_EQ(SendMessageW(Item(IDC_ETH_ENABLE), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(View().IsChecked(IDC_ETH_ENABLE));
}

TEST_F(LoaderWindowTest, TheLogGrowsAtItsEndPastTheEditsDefaultLimitWithTheCaretThere)
{
    const std::string line(100, 'x');
    for (int i = 0; i < 400; ++i) // 40 kB: more than an edit takes by default
    {
        Logic().AppendLog(line);
    }
    HWND log = Item(IDC_CONSOLE);
    const int length = GetWindowTextLengthW(log);
    // 100 characters and the CR LF that AppendLog puts after them, 400 times: 40800.
    EXPECT_EQ(length, 400 * 102);
    DWORD start = 0;
    DWORD end = 0;
    // The positions are fetched through the pointers because the return value has only 16 bits for
    // each. Start and end both equal to the length mean an empty selection at the very end.
    SendMessageW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, DWORD(length));
    EXPECT_EQ(end, DWORD(length));
    // An edit that was never scrolled would answer 0.
    EXPECT_GT(SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0), 300) << "the newest line is in view";
    Logic().ClearLog();
    EXPECT_EQ(GetWindowTextLengthW(log), 0);
}

TEST_F(LoaderWindowTest, ANotificationFromAnotherThreadIsHandledOnTheWindowsThread)
{
    DWORD handledOn = 0;
    // Set before the worker starts, so that its notification cannot be missed.
    Logic().m_afterNotificationHook = [&handledOn] { handledOn = GetCurrentThreadId(); };
    std::thread worker([this] { m_window->Sink().PostLoaderNoResponse(CMD_GET_VERSION); });
    // After the join the notification has been sent for certain. Had it been handled on the
    // worker's thread, handledOn would no longer be 0 in the next check.
    worker.join();
    EXPECT_EQ(handledOn, 0u) << "handled before the window's thread took it";

    // Only now does the window's thread take messages, and so the waiting notification.
    ASSERT_TRUE(PumpUntil([&] { return handledOn != 0; }));
    EXPECT_EQ(handledOn, GetCurrentThreadId());
    EXPECT_NE(TextOf(Item(IDC_CONSOLE)).find(L"No Response from the device. Operation failed\r\n"),
              std::wstring::npos);
}

TEST_F(LoaderWindowTest, AFileNamedAtStartIsLoadedOnceTheWindowRuns)
{
    // The accented letter makes the name go through the wide and the UTF-8 form on its way to the
    // title.
    CHexFile hex(L"start-\u00E9.hex");
    // Takes the window from SetUp away first. Otherwise it would still exist while the new one is
    // being built, since the assignment in Open destroys the old object last.
    m_window.reset();
    ASSERT_NO_FATAL_FAILURE(Open(hex.Path()));
    EXPECT_EQ(TextOf(Item(IDC_CONSOLE)), L"") << "not before the window runs";

    ASSERT_TRUE(PumpUntil([&] { return !TextOf(Item(IDC_CONSOLE)).empty(); }));
    EXPECT_EQ(TextOf(Item(IDC_CONSOLE)), L"Hex file loaded successfully\r\n");
    // The title names the file without its folder.
    EXPECT_EQ(TextOf(m_dialog), L"Tovik Firmware Loader V" TOVIK_VERSION_SHORT L" - start-\u00E9.hex");
    EXPECT_TRUE(Logic().IsHexLoaded());
    EXPECT_EQ(RememberedFolder(), hex.Folder()) << "the file dialog opens there next";
    // The same folder through the view, which speaks UTF-8 where the registry value is wide.
    EXPECT_EQ(View().LastFileFolder(), Utf8FromWide(hex.Folder()));
}

struct RemovalCase
{
    const char* name;
    WPARAM event;
    bool asked; // the logic compares the device with the open one
};

const RemovalCase REMOVALS[] = {
    {"removal_complete", DBT_DEVICEREMOVECOMPLETE, true},
    {"arrival_is_ignored", DBT_DEVICEARRIVAL, false},
};

class RemovalTest : public LoaderWindowTest, public testing::WithParamInterface<RemovalCase>
{
};

TEST_P(RemovalTest, TheInterfacePathReachesTheLogicsRemovalRule)
{
    std::vector<std::string> asked;
    // Stands in the way of the comparison with the open device: it notes the name it is asked
    // about and answers that it does not match, so the test needs no device.
    Logic().m_deviceMatchHook = [&asked](LinkKind, const std::string& name)
    {
        asked.push_back(name);
        return false;
    };
    const std::wstring path =
        L"\\\\?\\HID#VID_04D8&PID_F7A8#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // The message carries a pointer into this buffer, which has to stay alive until SendMessageW
    // returns.
    std::vector<uint8_t> notification = InterfaceNotification(path);
    SendMessageW(m_dialog, WM_DEVICECHANGE, GetParam().event, reinterpret_cast<LPARAM>(notification.data()));
    // Exactly one question with the whole path, or none. An arrival must not even reach the
    // comparison.
    EXPECT_EQ(asked,
              GetParam().asked ? std::vector<std::string>{Utf8FromWide(path)} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Events, RemovalTest, testing::ValuesIn(REMOVALS), CaseName);

struct DropCase
{
    const char* name;
    const wchar_t* file;
    bool loads;
};

// CHexFile writes the same valid content under each name, so the extension alone decides, and its
// case does not matter.
const DropCase DROPS[] = {
    {"hex_file", L"dropped.hex", true},
    {"hex_in_capitals", L"DROPPED.HEX", true},
    {"not_a_hex_file", L"dropped.txt", false},
};

class DropTest : public LoaderWindowTest, public testing::WithParamInterface<DropCase>
{
};

TEST_P(DropTest, LoadsOnlyIntelHexFiles)
{
    CHexFile file(GetParam().file);
    // Sent and not posted: the drop has been dealt with when the call returns, and the checks need
    // no pumping.
    SendMessageW(m_dialog, WM_DROPFILES, WPARAM(DroppedFiles({file.Path()})), 0);
    EXPECT_EQ(Logic().IsHexLoaded(), GetParam().loads);
    // A file of another kind is passed over without a line in the log.
    EXPECT_EQ(TextOf(Item(IDC_CONSOLE)), GetParam().loads ? L"Hex file loaded successfully\r\n" : L"");
}

INSTANTIATE_TEST_SUITE_P(Files, DropTest, testing::ValuesIn(DROPS), CaseName);

// What a thread timer saw of the About box while it ran modally over the main window.
struct AboutSeen
{
    // Filled in by the test before the timer starts, as FindAbout compares owners with it. The
    // other members are written by the callbacks.
    HWND main = nullptr;
    HWND box = nullptr;
    HWND owner = nullptr;
    std::wstring caption;
    // Starts as true, so that a callback that never looked cannot pass for a disabled main window.
    bool mainEnabled = true;
    std::vector<std::wstring> texts;
    std::vector<CutCaption> cut;
};
// A timer callback has no parameter for data of its own, so the running test leaves its record
// here. It must be set before the timer is started and cleared before the record goes out of
// scope.
AboutSeen* g_seen = nullptr;

// Any window the main window owns: the test looks at what it is afterwards.
BOOL CALLBACK FindAbout(HWND window, LPARAM)
{
    if (GetWindow(window, GW_OWNER) == g_seen->main)
    {
        g_seen->box = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK LookAtAbout(HWND, UINT, UINT_PTR timer, DWORD)
{
    // The modal box runs its own message loop on this thread, and that loop is what calls the
    // timer function while the test itself waits in SendMessageW.
    EnumThreadWindows(GetCurrentThreadId(), FindAbout, 0);
    // Not open yet: the timer goes on and the next tick looks again.
    if (g_seen->box == nullptr)
    {
        return;
    }
    // Stopped before the box is looked at and closed, so that no later tick finds it half gone.
    KillTimer(nullptr, timer);
    g_seen->owner = GetWindow(g_seen->box, GW_OWNER);
    g_seen->caption = TextOf(g_seen->box);
    g_seen->mainEnabled = IsWindowEnabled(g_seen->main) != 0;
    // The children come in the order of the template, which the expected texts rely on.
    for (HWND c = GetWindow(g_seen->box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    {
        // The style bit counts as well, since IsWindowVisible would be false for every control
        // while the box itself is not shown yet.
        if (IsWindowVisible(c) || (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE))
        {
            g_seen->texts.push_back(TextOf(c));
        }
    }
    // Measured here because the box is gone once OK has been pressed.
    g_seen->cut = CutCaptions(g_seen->box);
    // OK, as the operator presses it.
    SendMessageW(GetDlgItem(g_seen->box, IDOK), BM_CLICK, 0, 0);
}

struct SysCommandCase
{
    const char* name;
    WPARAM command;
    bool opensAbout;
};

// The last row differs from the About command in the lowest bit above those four: a mask that
// dropped more than them would open the box here.
const SysCommandCase SYS_COMMANDS[] = {
    {"about_entry", ID_SYS_ABOUT, true},
    // The system keeps the low four bits of a command for itself.
    {"about_with_low_bits", ID_SYS_ABOUT | 0x000F, true},
    {"next_command_id", ID_SYS_ABOUT + 0x0010, false},
};

class SysCommandTest : public LoaderWindowTest, public testing::WithParamInterface<SysCommandCase>
{
};

TEST_P(SysCommandTest, OpensTheAboutBoxModallyOverTheWindow)
{
    AboutSeen seen;
    seen.main = m_dialog;
    g_seen = &seen;
    // Without a window the system chooses the timer's identifier and hands it to the callback,
    // which uses it to stop the timer.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, LookAtAbout);
    // For the About command this returns only after LookAtAbout has pressed OK, so `seen` is
    // complete on the next line.
    SendMessageW(m_dialog, WM_SYSCOMMAND, GetParam().command, 0);
    if (!GetParam().opensAbout)
    {
        // Anything the box could have shown by now it would have shown within the call.
        KillTimer(nullptr, timer);
        EXPECT_EQ(seen.box, nullptr);
        g_seen = nullptr;
        return;
    }
    g_seen = nullptr;
    ASSERT_NE(seen.box, nullptr);
    EXPECT_EQ(seen.caption, L"About Tovik Firmware Loader");
    EXPECT_EQ(seen.owner, m_dialog);
    EXPECT_FALSE(seen.mainEnabled);   // modal: the main window waits
    EXPECT_FALSE(IsWindow(seen.box)); // OK closed it
    // Closing the box has to give the main window back to the operator.
    EXPECT_TRUE(IsWindowEnabled(m_dialog));
    // Three texts for four controls: the icon's control is not visible in the template and is left
    // out.
    const std::vector<std::wstring> texts = {L"Tovik Firmware Loader Version " TOVIK_VERSION_SHORT,
                                             L"Loads Intel HEX firmware", L"OK"};
    EXPECT_EQ(seen.texts, texts);
    // Empty when every caption fits; otherwise each control that is too small gets a failure of
    // its own with the size it needs.
    for (const CutCaption& cut : seen.cut)
    {
        ADD_FAILURE() << "About box control " << cut.id << " needs " << cut.need.cx << " x " << cut.need.cy;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, SysCommandTest, testing::ValuesIn(SYS_COMMANDS), CaseName);

} // namespace

// Keeps a failing test from hanging: a modal question would hold the SendMessageW below until
// someone answered. This answers No, and the box noted in g_seen makes the test fail.
void CALLBACK AnswerNo(HWND, UINT, UINT_PTR timer, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), FindAbout, 0);
    if (g_seen->box != nullptr)
    {
        KillTimer(nullptr, timer);
        SendMessageW(g_seen->box, WM_COMMAND, IDNO, 0);
    }
}

// Enter outside a push button reaches the window as IDOK.
TEST_F(LoaderWindowTest, EnterOutsideAPushButtonNeitherEndsTheWindowNorAsks)
{
    AboutSeen seen;
    seen.main = m_dialog;
    g_seen = &seen;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, AnswerNo);
    // The identifier is in the low word and the notification code in the high word, as a button
    // sends them.
    SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // Nothing stops the timer when no box comes up, so it is done here, before g_seen is cleared:
    // a tick after that would read through null.
    KillTimer(nullptr, timer);
    g_seen = nullptr;
    EXPECT_EQ(seen.box, nullptr) << "a box came up";
    EXPECT_TRUE(IsWindow(m_dialog));
}

// The logic's log ends lines with a line feed; the edit control needs CR LF, and gets no
// second CR where one stands already.
struct LineEndCase
{
    const char* name;
    const char* logged;
    const char* shown;
};

class LineEndTest : public ::testing::TestWithParam<LineEndCase>
{
};

TEST_P(LineEndTest, EveryLoneLineFeedBecomesCrLf)
{
    EXPECT_EQ(LineFeedsToCrLf(GetParam().logged), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineEndTest,
    ::testing::Values(LineEndCase{"empty", "", ""}, LineEndCase{"lone", "a\nb", "a\r\nb"},
                      LineEndCase{"first", "\nb", "\r\nb"}, LineEndCase{"two", "\n\n", "\r\n\r\n"},
                      LineEndCase{"already", "a\r\nb", "a\r\nb"}, LineEndCase{"mixed", "\r\n\n", "\r\n\r\n"},
                      LineEndCase{"lone_cr", "a\rb", "a\rb"}),
    CaseName);
