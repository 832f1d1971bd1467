#include "winapp/WinDialogView.h"

#include "common/win32/WideText.h"
#include "dialog/ControlNames.h"
#include "winapp/resource.h"

#include <commctrl.h>
#include <commdlg.h>
#include <oleacc.h>

#include <array>

namespace
{
// A long session's log is never cut short (the control's default stops at 32767 characters).
constexpr WPARAM LOG_LIMIT = 0x7FFFFFFE;
// Shared by the reader and the writer below; under a changed name, a folder stored earlier is no
// longer found.
constexpr wchar_t FOLDER_VALUE[] = L"LoadHexFolder";

std::wstring WindowText(HWND window)
{
    if (window == nullptr)
    {
        return {};
    }
    // One more than the length, for the terminating NUL that GetWindowTextW writes: "COM3" needs
    // 5.
    std::wstring text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    // Cut to the count really copied, which drops the NUL; the length asked for beforehand may be
    // larger than the text.
    text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

UINT IconStyle(MessageIcon icon)
{
    switch (icon)
    {
    case MessageIcon::Error:
        return MB_ICONERROR;
    case MessageIcon::Warning:
        return MB_ICONWARNING;
    case MessageIcon::Question:
        return MB_ICONQUESTION;
    case MessageIcon::None:
        break;
    }
    // No icon bits: the box shows its text alone.
    return 0;
}

// The caption of a box the logic leaves unnamed: the program's file name, as the Qt window
// takes its application name.
std::wstring ProgramName()
{
    std::array<wchar_t, MAX_PATH> path = {};
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    std::wstring name(path.data(), length);
    // Without a separator, npos + 1 wraps to 0 and the whole name stays. "C:\Apps\loader.exe"
    // gives "loader.exe", then "loader" once the last dot and what follows are cut.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// "Description|patterns|..." as the common file dialog takes it: NUL-separated, ended by two.
std::wstring DialogFilter(const std::string& filter)
{
    std::wstring wide = WideFromUtf8(filter);
    for (wchar_t& c : wide)
    {
        if (c == L'|')
        {
            c = L'\0';
        }
    }
    // The first of the two closing NULs; c_str() supplies the second. "Hex|*.hex" becomes Hex,
    // NUL, *.hex, NUL, NUL. The string now holds embedded NULs, so it must not be measured or
    // copied as a plain C string.
    wide.push_back(L'\0');
    return wide;
}
} // namespace

void CWinDialogView::Attach(HWND window)
{
    m_window = window;
    m_unnamed.clear();
    // Named by their captions, which are the template's and unique in it.
    static constexpr std::pair<int, const wchar_t*> unnamed[] = {
        {IDC_SERIAL_GROUP, L"Serial Port"}, {IDC_ETH_GROUP, L"Ethernet"}, {IDC_IP_LABEL, L"IP Address"},
        {IDC_PORT_LABEL, L"UDP Port"},      {IDC_VID_LABEL, L"VID"},      {IDC_PID_LABEL, L"PID"},
    };
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
    {
        const std::wstring text = WindowText(child);
        for (const auto& [id, caption] : unnamed)
        {
            if (LOWORD(GetDlgCtrlID(child)) == LOWORD(IDC_STATIC) && text == caption)
            {
                m_unnamed[id] = child;
            }
        }
    }
    SendDlgItemMessageW(window, IDC_CONSOLE, EM_SETLIMITTEXT, LOG_LIMIT, 0);
    OrderForTheKeyboard();
    NameForScreenReaders();
}

void CWinDialogView::OrderForTheKeyboard()
{
    // Tab follows the order of the children, which the template gives as it was drawn up;
    // each label goes right before its field, where a screen reader looks for a field's name.
    HWND previous = HWND_TOP;
    auto next = [&](HWND control)
    {
        if (control == nullptr)
        {
            return;
        }
        SetWindowPos(control, previous, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        previous = control;
    };
    for (const int id : kTabOrder)
    {
        for (const FieldLabel& label : kFieldLabels)
        {
            if (label.field == id)
            {
                next(Control(label.label));
            }
        }
        next(Control(id));
    }
}

void CWinDialogView::NameForScreenReaders()
{
    // Where the system offers annotations (not every Wine does), each control gets its name.
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services))))
    {
        return;
    }
    for (const ControlName& control : kControlNames)
    {
        if (HWND window = Control(control.id))
        {
            services->SetHwndPropStr(window, DWORD(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                                     WideFromUtf8(control.name).c_str());
        }
    }
    services->Release();
}

HWND CWinDialogView::Control(int id) const
{
    // The map goes first, as GetDlgItem can't find these controls by the logic's identifiers.
    const auto found = m_unnamed.find(id);
    return found != m_unnamed.end() ? found->second : GetDlgItem(m_window, id);
}

void CWinDialogView::SetControlText(int id, const std::string& text)
{
    SetWindowTextW(Control(id), WideFromUtf8(text).c_str());
}

std::string CWinDialogView::ControlText(int id) const
{
    return Utf8FromWide(WindowText(Control(id)));
}

void CWinDialogView::EnableControl(int id, bool enable)
{
    EnableWindow(Control(id), enable ? TRUE : FALSE);
}

void CWinDialogView::ShowControl(int id, bool show)
{
    // SW_SHOWNA shows the control without activating it, so the focus stays where it is.
    ShowWindow(Control(id), show ? SW_SHOWNA : SW_HIDE);
}

void CWinDialogView::FocusControl(int id)
{
    // Through the dialog manager, which also moves the default button along.
    SendMessageW(m_window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(id)), TRUE);
}

void CWinDialogView::SetCheck(int id, bool checked)
{
    SendMessageW(Control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool CWinDialogView::IsChecked(int id) const
{
    // An indeterminate box counts as not checked.
    return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CWinDialogView::FillList(int id, const std::vector<std::string>& items, int selection)
{
    HWND list = Control(id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    // Each at its index: the template's lists sort what they are given by CB_ADDSTRING, and
    // the logic's order is the one to show ("9600" before "19200").
    for (size_t i = 0; i < items.size(); ++i)
    {
        const std::wstring item = WideFromUtf8(items[i]);
        SendMessageW(list, CB_INSERTSTRING, WPARAM(i), reinterpret_cast<LPARAM>(item.c_str()));
    }
    // A selection of -1 leaves the list with nothing selected, the same value ListSelection
    // returns for that state.
    SendMessageW(list, CB_SETCURSEL, WPARAM(selection), 0);
}

int CWinDialogView::ListSelection(int id) const
{
    const LRESULT selection = SendMessageW(Control(id), CB_GETCURSEL, 0, 0);
    return selection == CB_ERR ? -1 : int(selection);
}

void CWinDialogView::SetAddress(int id, uint32_t address)
{
    SendMessageW(Control(id), IPM_SETADDRESS, 0, LPARAM(address));
}

uint32_t CWinDialogView::Address(int id) const
{
    // Stays 0 if no control answers the message.
    DWORD address = 0;
    SendMessageW(Control(id), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return address;
}

void CWinDialogView::SetTitle(const std::string& title)
{
    SetWindowTextW(m_window, WideFromUtf8(title).c_str());
}

std::string LineFeedsToCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
        {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

void CWinDialogView::AppendLog(const std::string& text)
{
    HWND log = Control(IDC_CONSOLE);
    if (!text.empty())
    {
        const LPARAM end = GetWindowTextLengthW(log);
        SendMessageW(log, EM_SETSEL, WPARAM(end), end);
        const std::wstring wide = WideFromUtf8(LineFeedsToCrLf(text));
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    ShowLogEnd(log);
}

void CWinDialogView::ReplaceLog(const std::string& text)
{
    HWND log = Control(IDC_CONSOLE);
    SetWindowTextW(log, WideFromUtf8(LineFeedsToCrLf(text)).c_str());
    ShowLogEnd(log);
}

void CWinDialogView::ShowLogEnd(HWND log)
{
    const LPARAM end = GetWindowTextLengthW(log);
    // The caret has to move first, because EM_SCROLLCARET scrolls to wherever it stands.
    SendMessageW(log, EM_SETSEL, WPARAM(end), end);
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void CWinDialogView::SetProgress(int maximum, int position)
{
    HWND bar = Control(IDC_PROGRESS);
    // Range before position: the bar clamps a position to the range it has at that moment.
    SendMessageW(bar, PBM_SETRANGE32, 0, maximum);
    SendMessageW(bar, PBM_SETPOS, WPARAM(position), 0);
}

void CWinDialogView::StartTimer(int id, int periodMs)
{
    // With no callback, ticks arrive as WM_TIMER at the window. Starting an identifier that is
    // already running replaces its timer and restarts the period.
    SetTimer(m_window, UINT_PTR(id), UINT(periodMs), nullptr);
}

void CWinDialogView::StopTimer(int id)
{
    // A WM_TIMER already in the queue is not removed, so one more tick may still arrive after
    // this.
    KillTimer(m_window, UINT_PTR(id));
}

void CWinDialogView::Pause(int milliseconds)
{
    // The window's thread waits: posted notifications stay in its queue until it returns.
    Sleep(DWORD(milliseconds));
}

bool CWinDialogView::Ask(const std::string& text, const std::string& caption)
{
    // The box runs its own message loop, so timers and other events can reach the logic before
    // this returns.
    return MessageBoxW(m_window, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(),
                       MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CWinDialogView::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                                 bool owned)
{
    const std::wstring title = caption.empty() ? ProgramName() : WideFromUtf8(caption);
    // Without an owner the main window isn't disabled, and the box isn't held above it.
    MessageBoxW(owned ? m_window : nullptr, WideFromUtf8(text).c_str(), title.c_str(),
                MB_OK | IconStyle(icon));
}

std::string CWinDialogView::OpenFile(const std::string& filter, const std::string& folder)
{
    const std::wstring filters = DialogFilter(filter);
    const std::wstring initial = WideFromUtf8(folder);
    std::array<wchar_t, 32768> file = {}; // a long path's limit
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_window;
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = DWORD(file.size());
    dialog.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    // The window's own flags: the overwrite prompt alone (which an open dialog never shows), the
    // read-only box left in; OFN_EXPLORER is the newer dialog. A name typed that names nothing
    // comes back, and its load fails in the log as any unreadable file does.
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT;
    if (!GetOpenFileNameW(&dialog))
    {
        return {};
    }
    return Utf8FromWide(file.data());
}

void CWinDialogView::ShowAbout()
{
    RunAboutBox(m_dialog.Instance(), m_window);
}

void CWinDialogView::EndDialog()
{
    m_dialog.End(IDCANCEL);
}

std::string CWinDialogView::LastFileFolder() const
{
    std::array<wchar_t, 32768> folder = {};
    // In bytes, not characters, as the registry functions count.
    DWORD size = DWORD(folder.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, SETTINGS_KEY, FOLDER_VALUE, RRF_RT_REG_SZ, nullptr, folder.data(),
                     &size) != ERROR_SUCCESS)
    {
        // The usual case before a folder has been stored; OpenFile takes an empty folder as no
        // initial directory.
        return {};
    }
    return Utf8FromWide(folder.data());
}

void CWinDialogView::RememberFileFolder(const std::string& file)
{
    // Absolute, as a file named on the command line may be given relative to where it started.
    std::array<wchar_t, 32768> full = {};
    const DWORD length =
        GetFullPathNameW(WideFromUtf8(file).c_str(), DWORD(full.size()), full.data(), nullptr);
    // When the buffer is too small, the length returned is the size needed, which is not below
    // full.size(); that case and a failure's 0 both give an empty path.
    const std::wstring path(full.data(), length < full.size() ? length : 0);
    const size_t slash = path.find_last_of(L"\\/");
    // "C:\fw\app.hex" has its last separator at index 5, which leaves "C:\fw".
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    if (folder.empty())
    {
        return; // a bare name: the folder is whatever is current, nothing to keep
    }
    // The byte count includes the terminating NUL: "C:\fw" is 5 characters, so 12 bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, SETTINGS_KEY, FOLDER_VALUE, REG_SZ, folder.c_str(),
                    DWORD((folder.size() + 1) * sizeof(wchar_t)));
}
