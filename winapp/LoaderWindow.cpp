#include "winapp/LoaderWindow.h"

#include "common/win32/WideText.h"
#include "dialog/FieldText.h"

#include <dbt.h>

namespace
{
// The HID device interface class: removals of the open USB device come as its notifications.
constexpr GUID HID_INTERFACE_CLASS = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
} // namespace

void CWindowSink::PostLoaderResponse(const LoaderResponse& response)
{
    m_queue.PostLoaderResponse(response);
    Notify();
}

void CWindowSink::PostLoaderNoResponse(uint8_t command)
{
    m_queue.PostLoaderNoResponse(command);
    Notify();
}

void CWindowSink::PostDeviceLost(const std::string& devicePath)
{
    m_queue.PostDeviceLost(devicePath);
    Notify();
}

void CWindowSink::PostOperatorMessage(const OperatorMessage& message)
{
    m_queue.PostOperatorMessage(message);
    Notify();
}

void CWindowSink::Notify() const
{
    if (HWND window = m_window.load())
    {
        PostMessageW(window, WM_LOADER_EVENTS, 0, 0);
    }
}

CLoaderWindow::CLoaderWindow(HINSTANCE instance, const LoaderWindowOptions& options)
    : m_options(options), m_dialog(instance, *this), m_logic(m_view, m_sink, options.logic)
{
}

CLoaderWindow::~CLoaderWindow()
{
    // A window made without a loop of its own is still there: it goes first, while the
    // logic it reports to still exists.
    m_dialog.End(IDCANCEL);
}

void CLoaderWindow::OnInitDialog(HWND dialog)
{
    m_view.Attach(dialog);
    m_sink.Attach(dialog);

    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = HID_INTERFACE_CLASS;
    m_deviceNotification = RegisterDeviceNotificationW(dialog, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

    m_logic.OnInitDialog();
    if (!m_options.hexFile.empty())
    {
        // Once the window runs, so a refusal box has a window to stand on.
        PostMessageW(dialog, WM_LOAD_START_FILE, 0, 0);
    }
}

void CLoaderWindow::OnDestroy()
{
    // The worker posts to the window: it stops before the window goes.
    m_logic.OnDestroy();
    m_sink.Attach(nullptr);
    if (m_deviceNotification != nullptr)
    {
        UnregisterDeviceNotification(m_deviceNotification);
        m_deviceNotification = nullptr;
    }
}

void CLoaderWindow::OnButton(int id)
{
    m_logic.OnCommand(id);
}

void CLoaderWindow::OnTimer(int id)
{
    m_logic.OnTimer(id);
}

void CLoaderWindow::OnDeviceChange(UINT event, const std::wstring& devicePath)
{
    // Every step of a device interface's removal counts, from the query on; an arrival or a
    // notification of another kind of device does not.
    if (devicePath.empty() || event < DBT_DEVICEQUERYREMOVE || event > DBT_DEVICETYPESPECIFIC)
    {
        return;
    }
    m_logic.OnDeviceRemoved(Utf8FromWide(devicePath));
}

void CLoaderWindow::OnFileDropped(const std::wstring& path)
{
    // The file manager drops anything; the window takes what the Qt window takes.
    const std::string file = Utf8FromWide(path);
    if (IsHexFileName(file))
    {
        m_logic.LoadHexFileFrom(file);
    }
}

bool CLoaderWindow::OnCancel()
{
    // The logic asks, and ends the window itself when the operator agrees.
    m_logic.OnBnClickedCancel();
    return false;
}

bool CLoaderWindow::OnOk()
{
    // Enter outside a push button, as in the Qt window: the dialog's default would end the
    // program without the exit question, in the middle of a flash too.
    return false;
}

bool CLoaderWindow::OnSysCommand(UINT command)
{
    // The low four bits of a system command belong to the system.
    if ((command & 0xFFF0) != ID_SYS_ABOUT)
    {
        return false;
    }
    m_logic.OnAbout();
    return true;
}

void CLoaderWindow::OnAppMessage(UINT message)
{
    switch (message)
    {
    case WM_LOADER_EVENTS:
        DrainLoaderEvents();
        break;
    case WM_LOAD_START_FILE:
        m_logic.LoadHexFileFrom(Utf8FromWide(m_options.hexFile));
        break;
    default:
        break;
    }
}

void CLoaderWindow::DrainLoaderEvents()
{
    // One at a time: a handler may open a box, whose loop takes the next message meanwhile.
    while (std::optional<LoaderEvent> event = m_sink.TryPop())
    {
        m_logic.OnLoaderEvent(*event);
    }
}
