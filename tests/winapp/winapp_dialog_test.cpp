// The main window and the About box as windows: made from their templates, laid out, and
// passing what happens to them on by control identifier. Under Wine these need an X display.
#include "common/Version.h"
#include "support/NamedCases.h"
#include "support/win32/WindowMessages.h"
#include "winapp/CaptionLayout.h"
#include "winapp/MainDialog.h"
#include "winapp/resource.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <dbt.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// What the window passed on, in order.
class CRecordedEvents : public IMainDialogEvents
{
public:
    void OnInitDialog(HWND dialog) override
    {
        // Records whether a window handle came, not its value, which differs from run to run:
        // "init 1" means it was not null.
        calls.push_back(L"init " + std::to_wstring(dialog != nullptr));
    }
    void OnButton(int id) override { calls.push_back(L"button " + std::to_wstring(id)); }
    void OnTimer(int id) override { calls.push_back(L"timer " + std::to_wstring(id)); }
    void OnDeviceChange(UINT event, const std::wstring& path) override
    {
        calls.push_back(L"device " + std::to_wstring(event) + L" " + path);
    }
    void OnFileDropped(const std::wstring& path) override { calls.push_back(L"file " + path); }
    bool OnCancel() override
    {
        calls.push_back(L"cancel");
        // The answer decides whether the window may close; OnOk gives the same one.
        return closes;
    }
    bool OnOk() override
    {
        calls.push_back(L"ok");
        return closes;
    }
    bool OnSysCommand(UINT command) override
    {
        calls.push_back(L"sys " + std::to_wstring(command));
        // Claims the About command and no other, so the remaining system commands are reported as
        // not handled here.
        return command == ID_SYS_ABOUT;
    }
    void OnAppMessage(UINT message) override { calls.push_back(L"app " + std::to_wstring(message)); }

    std::vector<std::wstring> calls;
    // False by default, so the window survives the close, escape and enter cases and can be
    // checked afterwards.
    bool closes = false;
};

class MainDialogTest : public testing::Test
{
protected:
    // Runs once per suite, before the first SetUp makes a window.
    static void SetUpTestSuite() { InitWindowControls(); }

    void SetUp() override
    {
        // Loaded apart from the window, so that tests can compare the controls with it and pass it
        // to ArrangeDialog.
        ASSERT_TRUE(LoadDialogTemplate(Self(), IDD_MAIN, m_template));
        m_window = m_dialog.Create();
        ASSERT_NE(m_window, nullptr) << "no window could be made: under Wine this needs an X display "
                                        "(scripts/windows starts Xvfb)";
        // Creating the window already reports its init. Clearing that leaves each test with just
        // the events it causes itself.
        m_events.calls.clear();
    }

    HWND Control(int id) const { return GetDlgItem(m_window, id); }

    // A control's rectangle in the dialog's client coordinates, so positions taken before and
    // after a layout compare even if the window itself has moved on the screen.
    RECT Placed(int id) const
    {
        RECT r = {};
        GetWindowRect(Control(id), &r);
        // The count of 2 treats the RECT as two points, its top left and bottom right corners.
        MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    SIZE ClientSize() const
    {
        RECT r = {};
        GetClientRect(m_window, &r);
        // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
        return {r.right, r.bottom};
    }

    DialogTemplate m_template;
    // Declared before m_dialog, which is given a reference to it: members are destroyed in reverse
    // order, so the recorder outlives the dialog.
    CRecordedEvents m_events;
    CMainDialog m_dialog{Self(), m_events};
    HWND m_window = nullptr;
};

TEST_F(MainDialogTest, ComesUpWithTheCaptionIconsAndEveryCaptionWhole)
{
    EXPECT_EQ(TextOf(m_window), L"Tovik Firmware Loader V" TOVIK_VERSION_SHORT);
    EXPECT_NE(SendMessageW(m_window, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(m_window, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_EQ(SendMessageW(m_window, WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(m_dialog.Icon()));
    // Each cut caption adds its own failure without ending the test, so one run lists all the
    // controls that are too small, with the sizes needed.
    for (const CutCaption& cut : CutCaptions(m_window))
    {
        ADD_FAILURE() << "control " << cut.id << " needs " << cut.need.cx << " x " << cut.need.cy << ", has "
                      << cut.has.cx << " x " << cut.has.cy;
    }
}

// The controls the dialog manager made are those of the template, in its order, of the
// classes the window's code talks to.
TEST_F(MainDialogTest, MakesTheTemplatesControls)
{
    const DialogTemplate& t = m_template;
    size_t i = 0;
    // Walks the child windows from the first sibling on and counts along in the template. The
    // check inside the loop catches a surplus control, the count after it a missing one.
    for (HWND c = GetWindow(m_window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT), ++i)
    {
        ASSERT_LT(i, t.items.size());
        // Just the low words are compared: an id of -1 in 32 bits and one of 65535 both have the
        // low word 0xFFFF and count as equal.
        EXPECT_EQ(LOWORD(GetDlgCtrlID(c)), LOWORD(t.items[i].id)) << "control " << i;
        wchar_t name[64] = {};
        GetClassNameW(c, name, 64);
        // Window class names ignore case, so "BUTTON" in the template matches "Button" from the
        // system; the TRUE asks for that.
        EXPECT_EQ(CompareStringOrdinal(name, -1, t.items[i].className.c_str(), -1, TRUE), CSTR_EQUAL)
            << "control " << i;
        // IsWindowVisible also needs the parent to be visible, so this holds for shown controls
        // only if Create has shown the main window.
        EXPECT_EQ(IsWindowVisible(c) != 0, (t.items[i].style & WS_VISIBLE) != 0) << "control " << i;
    }
    EXPECT_EQ(i, t.items.size());
}

TEST_F(MainDialogTest, TheSystemMenuEndsWithTheAboutEntry)
{
    // FALSE asks for the window's own copy of the menu; TRUE would reset it to the default and
    // lose the added entry.
    HMENU menu = GetSystemMenu(m_window, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    // Two entries are needed for both count - 1 and count - 2 to be valid positions.
    ASSERT_GE(count, 2);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), UINT(ID_SYS_ABOUT));
    wchar_t text[64] = {};
    GetMenuStringW(menu, UINT(count - 1), text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&About ...");
    MENUITEMINFOW separator = {};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    // TRUE makes the second argument a position. A separator has no useful identifier to look it
    // up by.
    ASSERT_TRUE(GetMenuItemInfoW(menu, UINT(count - 2), TRUE, &separator));
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
}

// One thing done to the window and the complete list of calls it must cause. An empty list means
// that nothing may be passed on.
struct DispatchCase
{
    const char* name;
    void (*send)(HWND window);
    std::vector<std::wstring> calls;
};

// Clicks through the real control, so the button itself notifies its parent. SendMessageW returns
// after the handling is done, so the call is recorded by then.
void Click(HWND window, int id)
{
    SendMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0);
}

const DispatchCase DISPATCHES[] = {
    {"load_hex", [](HWND w) { Click(w, IDC_LOAD_HEX); }, {L"button 1000"}},
    {"program", [](HWND w) { Click(w, IDC_PROGRAM); }, {L"button 1001"}},
    {"verify", [](HWND w) { Click(w, IDC_VERIFY); }, {L"button 1002"}},
    {"erase", [](HWND w) { Click(w, IDC_ERASE); }, {L"button 1003"}},
    {"run_application", [](HWND w) { Click(w, IDC_RUN_APP); }, {L"button 1004"}},
    {"connect", [](HWND w) { Click(w, IDC_CONNECT); }, {L"button 1012"}},
    {"erase_program_verify", [](HWND w) { Click(w, IDC_ERASE_PROG_VERIFY); }, {L"button 1016"}},
    {"bootloader_version", [](HWND w) { Click(w, IDC_BOOT_VER); }, {L"button 1017"}},
    {"usb_enable", [](HWND w) { Click(w, IDC_USB_ENABLE); }, {L"button 1023"}},
    // Hidden, but a click sent to it still counts.
    {"ethernet_enable", [](HWND w) { Click(w, IDC_ETH_ENABLE); }, {L"button 1026"}},
    // An edit's notifications are not clicks.
    {"typing_in_vid", [](HWND w) { SetWindowTextW(GetDlgItem(w, IDC_VID), L"0x1234"); }, {}},
    {"progress_timer", [](HWND w) { SendMessageW(w, WM_TIMER, 2, 0); }, {L"timer 2"}},
    {"device_removed",
     [](HWND w)
     {
         // The message carries a pointer into this buffer. Sending is synchronous, so a local
         // vector lives long enough; a posted message would outlive it.
         std::vector<uint8_t> n = InterfaceNotification(L"\\\\?\\hid#vid_04d8&pid_f7a8#1#{4d1e55b2}");
         EXPECT_EQ(
             SendMessageW(w, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(n.data())),
             TRUE);
     },
     {L"device 32772 \\\\?\\hid#vid_04d8&pid_f7a8#1#{4d1e55b2}"}},
    {"devices_changed",
     [](HWND w) { SendMessageW(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0); },
     {L"device 7 "}},
    {"file_dropped",
     [](HWND w) { SendMessageW(w, WM_DROPFILES, WPARAM(DroppedFiles({L"C:\\fw\\app.hex"})), 0); },
     {L"file C:\\fw\\app.hex"}},
    {"the_first_of_several_files",
     [](HWND w) {
         // Two files are dropped but a single call is expected, so the second path must not be
         // reported at all.
         SendMessageW(w, WM_DROPFILES, WPARAM(DroppedFiles({L"C:\\a.hex", L"C:\\b.hex"})), 0);
     },
     {L"file C:\\a.hex"}},
    {"close_box", [](HWND w) { SendMessageW(w, WM_CLOSE, 0, 0); }, {L"cancel"}},
    {"escape", [](HWND w) { SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }, {L"cancel"}},
    {"enter_outside_a_button",
     [](HWND w) { SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); },
     {L"ok"}},
    // What the About entry does is the events' to say (the window's view shows the box).
    {"about_entry", [](HWND w) { SendMessageW(w, WM_SYSCOMMAND, ID_SYS_ABOUT, 0); }, {L"sys 16"}},
    {"app_message", [](HWND w) { SendMessageW(w, WM_APP + 1, 0, 0); }, {L"app 32769"}},
    {"message_below_the_apps_range", [](HWND w) { SendMessageW(w, WM_APP - 1, 0, 0); }, {}},
};

// Each case is a test of its own and gets a fresh window and an empty recorder from the base
// fixture's SetUp.
class DispatchTest : public MainDialogTest, public testing::WithParamInterface<DispatchCase>
{
};

TEST_P(DispatchTest, PassesTheEventOnByIdentifier)
{
    GetParam().send(m_window);
    // Compares the whole list, so a doubled or additional event fails as well as a missing one.
    EXPECT_EQ(m_events.calls, GetParam().calls);
    EXPECT_TRUE(IsWindow(m_window)); // the events object said no to closing
}

INSTANTIATE_TEST_SUITE_P(Events, DispatchTest, testing::ValuesIn(DISPATCHES), CaseName);

// The counterpart of the dispatch cases, where the answer is no. The window must be destroyed by
// the time SendMessageW returns, and the dialog object must have dropped its handle.
TEST_F(MainDialogTest, ClosesOnlyWhenTheEventsObjectAgrees)
{
    m_events.closes = true;
    SendMessageW(m_window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(m_window));
    EXPECT_EQ(m_dialog.Window(), nullptr);
}

TEST_F(MainDialogTest, ReportsInitOnceTheControlsExist)
{
    // A recorder and dialog of its own, because SetUp has already cleared the init event of the
    // fixture's window. The recorder comes first so that it outlives the dialog.
    CRecordedEvents events;
    CMainDialog dialog(Self(), events);
    ASSERT_NE(dialog.Create(), nullptr);
    EXPECT_EQ(events.calls, std::vector<std::wstring>{L"init 1"});
}

// A caption too long for its control grows the control; what lies beside and below moves along
// by as much, what lies before stays, and the window grows to hold it.
TEST_F(MainDialogTest, ALongCaptionGrowsItsControlAndMovesWhatFollows)
{
    // All places are taken before the caption changes; the checks below are differences against
    // them.
    const RECT loadHex = Placed(IDC_LOAD_HEX);
    const RECT erase = Placed(IDC_ERASE);
    const RECT runApp = Placed(IDC_RUN_APP);
    const RECT bootVer = Placed(IDC_BOOT_VER);
    const RECT progress = Placed(IDC_PROGRESS);
    const RECT group = Placed(IDC_COMM_GROUP);
    const SIZE client = ClientSize();

    SetWindowTextW(Control(IDC_LOAD_HEX), L"Load Hex File from the Build Folder");
    // Setting the text alone leaves the layout as it was; this call measures the captions again
    // and moves the controls.
    ASSERT_TRUE(ArrangeDialog(m_window, m_template));

    const RECT grown = Placed(IDC_LOAD_HEX);
    // The left edge must stay, so the shift of the right edge is the growth in width. Had the edge
    // gone from 100 to 160, moved would be 60, and everything that follows must shift by that same
    // 60.
    const int moved = grown.right - loadHex.right;
    // At least the need, not exactly: a control may be wider than its caption.
    EXPECT_GE(grown.right - grown.left, CaptionNeed(Control(IDC_LOAD_HEX)).cx);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(grown.left, loadHex.left);
    EXPECT_EQ(Placed(IDC_ERASE).left, erase.left + moved);
    EXPECT_EQ(Placed(IDC_RUN_APP).left, runApp.left + moved); // the column stays aligned
    EXPECT_EQ(Placed(IDC_RUN_APP).right, runApp.right + moved);
    EXPECT_EQ(Placed(IDC_BOOT_VER).left, bootVer.left);
    EXPECT_EQ(Placed(IDC_BOOT_VER).right, bootVer.right);
    EXPECT_EQ(Placed(IDC_PROGRESS).right, progress.right + moved); // it reaches the right edge
    // The group keeps its right edge although the window has widened, unlike the progress bar.
    EXPECT_EQ(Placed(IDC_COMM_GROUP).right, group.right);
    EXPECT_EQ(ClientSize().cx, client.cx + moved);
    // A wider caption adds no height: the two directions are laid out independently.
    EXPECT_EQ(ClientSize().cy, client.cy);
    EXPECT_TRUE(CutCaptions(m_window).empty());
}

TEST_F(MainDialogTest, ATallerCaptionMovesTheRowsBelow)
{
    const RECT program = Placed(IDC_PROGRAM);
    const RECT connect = Placed(IDC_CONNECT);
    const RECT bootVer = Placed(IDC_BOOT_VER);
    const SIZE client = ClientSize();

    // A negative height asks for characters 40 units high without the internal leading, far taller
    // than the row was made for.
    HFONT big = CreateFontW(-40, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg");
    // The font goes to this one button, so any row that moves does so because of it.
    SendMessageW(Control(IDC_PROGRAM), WM_SETFONT, WPARAM(big), FALSE);
    ASSERT_TRUE(ArrangeDialog(m_window, m_template));

    const RECT taller = Placed(IDC_PROGRAM);
    // Growth is measured at the bottom edge; the row below and the window's height must change by
    // the same amount.
    const int moved = taller.bottom - program.bottom;
    EXPECT_GE(taller.bottom - taller.top, CaptionNeed(Control(IDC_PROGRAM)).cy);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(Placed(IDC_CONNECT).top, connect.top + moved);
    EXPECT_EQ(Placed(IDC_BOOT_VER).top, bootVer.top);
    EXPECT_EQ(ClientSize().cy, client.cy + moved);
    // The control does not own the font. It is put back to the system font first, so that it is
    // not left with a deleted handle.
    SendMessageW(Control(IDC_PROGRAM), WM_SETFONT, 0, FALSE);
    DeleteObject(big);
}

// The serial and Ethernet settings are not shown: their captions widen nothing.
TEST_F(MainDialogTest, AHiddenCaptionMovesNothing)
{
    // The VID field is one of the shown controls and serves as the witness: if the hidden label
    // took part in the layout, this field or the client size could change.
    const RECT vid = Placed(IDC_VID);
    const SIZE client = ClientSize();
    SetWindowTextW(Control(IDC_BAUD_LABEL), L"Baud Rate in Bits per Second, as the Port Runs");
    ASSERT_TRUE(ArrangeDialog(m_window, m_template));
    const RECT after = Placed(IDC_VID);
    EXPECT_TRUE(EqualRect(&after, &vid));
    EXPECT_EQ(ClientSize().cx, client.cx);
    EXPECT_EQ(ClientSize().cy, client.cy);
}

TEST_F(MainDialogTest, RefusesATemplateThatIsNotTheWindows)
{
    DialogTemplate about;
    // Must succeed, so that the refusal below is of a real template that belongs to another dialog
    // and not of an empty one.
    ASSERT_TRUE(LoadDialogTemplate(Self(), IDD_ABOUT, about));
    const RECT vid = Placed(IDC_VID);
    EXPECT_FALSE(ArrangeDialog(m_window, about));
    // A refusal must come before anything is moved: the field is still exactly where it was.
    const RECT after = Placed(IDC_VID);
    EXPECT_TRUE(EqualRect(&after, &vid));
}
} // namespace
