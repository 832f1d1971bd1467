/*
 * Runs the native main dialog and the About box, and translates window messages into calls on
 * IMainDialogEvents. DialogProc ties the window to its CMainDialog at WM_INITDIALOG and hands
 * later messages to OnMessage, which unpacks their parameters for the event handlers. m_window is
 * set from WM_INITDIALOG until WM_NCDESTROY, and m_modal records which way the window was made,
 * because the two kinds must be ended differently. Both dialogs are laid out from their templates
 * during initialisation.
 */
#include "winapp/MainDialog.h"

#include "winapp/CaptionLayout.h"
#include "winapp/resource.h"

#include <dbt.h>
#include <shellapi.h>

namespace
{
// Lays a dialog out from its own template: the resource script stays the one place that
// gives the controls' places.
void Arrange(HINSTANCE instance, HWND dialog, int templateId)
{
    DialogTemplate dialogTemplate;
    // If the template cannot be read, the dialog keeps the places the dialog manager gave it.
    if (LoadDialogTemplate(instance, templateId, dialogTemplate))
    {
        ArrangeDialog(dialog, dialogTemplate);
    }
}

// Serves the modal and the modeless About box alike; both pass the instance as the creation
// parameter, which WM_INITDIALOG delivers in lParam.
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_INITDIALOG:
        Arrange(reinterpret_cast<HINSTANCE>(lParam), dialog, IDD_ABOUT);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
        {
            // EndDialog closes the modal box only. A box from CreateAboutBox must be destroyed by
            // its creator, as CheckLayout does.
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}
} // namespace

void RunAboutBox(HINSTANCE instance, HWND owner)
{
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUT), owner, AboutProc,
                    reinterpret_cast<LPARAM>(instance));
}

HWND CreateAboutBox(HINSTANCE instance, HWND owner)
{
    return CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_ABOUT), owner, AboutProc,
                              reinterpret_cast<LPARAM>(instance));
}

// The events reference is only stored here, so an owner may pass itself while it is still being
// constructed, as CLoaderWindow does.
CMainDialog::CMainDialog(HINSTANCE instance, IMainDialogEvents& events)
    : m_instance(instance), m_events(events), m_icon(LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAIN)))
{
}

CMainDialog::~CMainDialog()
{
    // DestroyWindow sends WM_DESTROY before it returns, so the events object must still be alive
    // here. An owner that implements the events itself has to call End() earlier, after which
    // m_window is null and nothing happens.
    if (m_window != nullptr && !m_modal)
    {
        DestroyWindow(m_window);
    }
}

INT_PTR CMainDialog::Run()
{
    // Set before the call, because DialogBoxParamW returns only after the dialog has closed and
    // End() may be called at any time in between.
    m_modal = true;
    const INT_PTR result = DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
    m_modal = false;
    return result;
}

HWND CMainDialog::Create(HWND owner)
{
    m_modal = false;
    return CreateDialogParamW(m_instance, MAKEINTRESOURCEW(IDD_MAIN), owner, DialogProc,
                              reinterpret_cast<LPARAM>(this));
}

// Does nothing without a window, so a second call after the window has gone is harmless. A
// modeless window is gone when this returns and `result` is dropped; a modal one closes once its
// loop regains control, and Run() returns `result`.
void CMainDialog::End(INT_PTR result)
{
    if (m_window == nullptr)
    {
        return;
    }
    if (m_modal)
    {
        EndDialog(m_window, result);
    }
    else
    {
        DestroyWindow(m_window);
    }
}

INT_PTR CALLBACK CMainDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        auto* self = reinterpret_cast<CMainDialog*>(lParam);
        // Set before OnMessage runs, since OnInitDialog already works on m_window.
        self->m_window = window;
        SetWindowLongPtrW(window, DWLP_USER, lParam);
    }
    // Messages before WM_INITDIALOG (the font) find no object yet.
    auto* self = reinterpret_cast<CMainDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr)
    {
        return FALSE;
    }
    // The last message a window gets. The handle is cleared here rather than at WM_DESTROY, so the
    // OnDestroy event can still use the window.
    if (message == WM_NCDESTROY)
    {
        self->m_window = nullptr;
        return FALSE;
    }
    return self->OnMessage(message, wParam, lParam);
}

INT_PTR CMainDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_SYSCOMMAND:
        // True marks the command as handled; false leaves moving, sizing, closing and the like to
        // the system.
        return OnSysCommand(wParam);
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        // One of the few messages whose answer a dialog procedure returns directly, without
        // Result().
        return reinterpret_cast<INT_PTR>(m_icon);
    case WM_TIMER:
        m_events.OnTimer(int(wParam));
        return TRUE;
    case WM_DEVICECHANGE:
        OnDeviceChange(wParam, lParam);
        // TRUE grants the request when Windows asks whether a device may be removed.
        return Result(TRUE);
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_CLOSE:
        // Closing by the title bar takes the same path as Cancel, so OnCancel can refuse it too.
        OnCommand(IDCANCEL, BN_CLICKED);
        return TRUE;
    case WM_DESTROY:
        m_events.OnDestroy();
        return FALSE;
    default:
        // The range for an application's private messages; registered ones start at 0xC000.
        if (message >= WM_APP && message <= 0xBFFF)
        {
            m_events.OnAppMessage(message);
            return TRUE;
        }
        return FALSE;
    }
}

INT_PTR CMainDialog::Result(LRESULT result)
{
    // A dialog procedure's own return value only says whether it handled the message, so the real
    // answer goes into this slot. Set it last: a message sent in between could overwrite it.
    SetWindowLongPtrW(m_window, DWLP_MSGRESULT, result);
    return TRUE;
}

BOOL CMainDialog::OnInitDialog()
{
    if (HMENU menu = GetSystemMenu(m_window, FALSE))
    {
        wchar_t about[64] = {};
        // Without the text, neither the separator nor the item is added. Choosing the item arrives
        // as WM_SYSCOMMAND, not WM_COMMAND.
        if (LoadStringW(m_instance, IDS_ABOUT_ITEM, about, int(std::size(about))) > 0)
        {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, ID_SYS_ABOUT, about);
        }
    }
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    DragAcceptFiles(m_window, TRUE);
    m_events.OnInitDialog(m_window);
    // Once the events have shown the settings they offer and filled the lists.
    Arrange(m_instance, m_window, IDD_MAIN);
    // The dialog manager gives the focus to the first shown control that takes it.
    return TRUE;
}

void CMainDialog::OnCommand(int id, int notification)
{
    switch (id)
    {
    case IDCANCEL:
        // The handler may end the window itself and return false, as CLoaderWindow does; true
        // leaves the ending to this class.
        if (m_events.OnCancel())
        {
            End(IDCANCEL);
        }
        break;
    case IDOK:
        if (m_events.OnOk())
        {
            End(IDOK);
        }
        break;
    default:
        // Other notifications, such as a change of text or selection, are dropped.
        if (notification == BN_CLICKED)
        {
            m_events.OnButton(id);
        }
        break;
    }
}

bool CMainDialog::OnSysCommand(WPARAM command)
{
    return m_events.OnSysCommand(UINT(command));
}

bool CMainDialog::OnPaint()
{
    // Returning before BeginPaint leaves the update region intact for the default painting.
    if (!IsIconic(m_window))
    {
        return false;
    }
    // Minimised: the icon, centred in what is left of the client area.
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_window, &paint);
    SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_window, &client);
    // The added 1 rounds an odd remainder up: a client width of 37 with a 32-pixel icon gives 6 /
    // 2 = 3.
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_icon);
    EndPaint(m_window, &paint);
    return true;
}

void CMainDialog::OnDeviceChange(WPARAM event, LPARAM data)
{
    // Stays empty unless the event concerns a device interface; CLoaderWindow tells the two cases
    // apart by that. Some events carry no data at all, hence the null test.
    std::wstring path;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
    {
        // Copied, because the broadcast data belongs to the sender of the message.
        path = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name;
    }
    m_events.OnDeviceChange(UINT(event), path);
}

void CMainDialog::OnDropFiles(HDROP drop)
{
    // Asks for the length of the first file's path, without its terminator. Further files in the
    // same drop are ignored.
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    if (length > 0)
    {
        std::wstring path(length + 1, L'\0');
        // The buffer had one more character for the terminator; the returned count leaves it out,
        // so the resize trims it off.
        path.resize(DragQueryFileW(drop, 0, path.data(), length + 1));
        // Releases the drop before the event, which may keep a message box open for a while; the
        // path is already a copy.
        DragFinish(drop);
        m_events.OnFileDropped(path);
        return;
    }
    DragFinish(drop);
}
