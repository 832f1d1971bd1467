#pragma once
// The main window as a native dialog from the IDD_MAIN template. It owns the window's own
// part (layout, icon, caption, system menu and About box) and passes every other event, by
// control identifier, to an object that decides what it means.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

// What the main window reports. The defaults do nothing, except that the window may close.
class IMainDialogEvents
{
public:
    virtual ~IMainDialogEvents() = default;
    // The window is made and laid out; its controls exist.
    virtual void OnInitDialog(HWND /*dialog*/) {}
    // A click on a button or check box, by its control identifier.
    virtual void OnButton(int /*id*/) {}
    virtual void OnTimer(int /*id*/) {}
    // A device came or went; `devicePath` is the interface path of the device, empty for
    // any other kind of notification.
    virtual void OnDeviceChange(UINT /*event*/, const std::wstring& /*devicePath*/) {}
    // A file dropped on the window (the first, when several are).
    virtual void OnFileDropped(const std::wstring& /*path*/) {}
    // Esc, the close box or Close: true lets the window close now.
    virtual bool OnCancel() { return true; }
    // Enter outside a push button: true lets the window close now.
    virtual bool OnOk() { return true; }
    // A command of the system menu, the About entry among them: true when it was taken, false
    // leaves it to the system.
    virtual bool OnSysCommand(UINT /*command*/) { return false; }
    // A message of the program's own range (WM_APP and after) posted to the window.
    virtual void OnAppMessage(UINT /*message*/) {}
    // The window is going; its controls still exist.
    virtual void OnDestroy() {}
};

class CMainDialog
{
public:
    CMainDialog(HINSTANCE instance, IMainDialogEvents& events);
    ~CMainDialog();
    CMainDialog(const CMainDialog&) = delete;
    CMainDialog& operator=(const CMainDialog&) = delete;

    // Shows the window and returns when it closes, with the result it closed with.
    INT_PTR Run();
    // Makes the window without a loop of its own (a check of its layout, a test); nullptr when
    // no window could be made. It goes with this object or by DestroyWindow.
    HWND Create(HWND owner = nullptr);

    HWND Window() const { return m_window; }
    HINSTANCE Instance() const { return m_instance; }
    HICON Icon() const { return m_icon; }

    // Ends the window with `result`, made by Run or by Create alike.
    void End(INT_PTR result);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The message map: every message the window answers, to its handler.
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A message's own result, where a dialog procedure cannot return it.
    INT_PTR Result(LRESULT result);

    BOOL OnInitDialog();
    void OnCommand(int id, int notification);
    bool OnSysCommand(WPARAM command);
    bool OnPaint();
    void OnDeviceChange(WPARAM event, LPARAM data);
    void OnDropFiles(HDROP drop);

    HINSTANCE m_instance;
    IMainDialogEvents& m_events;
    HICON m_icon;
    HWND m_window = nullptr;
    bool m_modal = false;
};

// The About box over `owner`, modally; returns when it is closed.
void RunAboutBox(HINSTANCE instance, HWND owner);
// The About box made and laid out without a loop of its own, for a check of its layout.
HWND CreateAboutBox(HINSTANCE instance, HWND owner);
