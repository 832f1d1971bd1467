// The window's state, its fields and their exchange, the link boxes, the log, the saved button
// states, the bar, the removal rule, the exit question and the file-load flow. The steps that
// talk to the device are in DialogSteps.cpp.
#include "dialog/DialogLogic.h"

#include "common/LogTexts.h"
#include "common/Version.h"
#include "dialog/FieldText.h"
#include "hexfile/HexScan.h"
#include "links/HidLink.h"

#include <algorithm>
#include <thread>
#include <tuple>
#include <utility>

namespace
{
constexpr uint32_t DEFAULT_IP_ADDRESS = (192u << 24) | (168u << 16) | (1u << 8) | 11u;
constexpr uint32_t DEFAULT_UDP_PORT = 6234;
constexpr uint32_t PROGRESS_BAR_MAX = 0xFFFF; // progress is scaled to 16 bits
const char* const HEX_FILE_FILTER = "Hex File (*.hex)|*.hex|";

// The window's own way through the flash sequence: an answer counts by its code, the run
// follows every verify answer and goes out without being waited for, and only the engine's
// report of no answer ends a step.
FlashPolicy WindowPolicy()
{
    FlashPolicy policy;
    policy.locateDifferences = true;
    policy.runAnyway = true;
    policy.runAfterVerify = true;
    policy.answersByCode = true;
    policy.waitForRunSent = false;
    policy.boundWaits = false;
    return policy;
}
} // namespace

CDialogLogic::CDialogLogic(IDialogView& view, ILoaderSink& sink, const DialogOptions& options)
    : m_view(view), m_sink(sink), m_options(options)
{
    if (options.tickSource != nullptr)
    {
        m_engine.SetTickSource(options.tickSource);
    }
    m_sequence.SetPolicy(WindowPolicy());
}

CDialogLogic::~CDialogLogic()
{
    OnDestroy();
}

void CDialogLogic::OnInitDialog()
{
    // A link tells the operator why it failed as a box of the window: at once on the window's
    // thread, and from any other thread as one more notification in the window's queue.
    m_windowThread = std::this_thread::get_id();
    SetOperatorMessageHandler(
        [this](const OperatorMessage& message)
        {
            if (std::this_thread::get_id() == m_windowThread)
            {
                ShowOperatorMessage(message);
            }
            else
            {
                m_sink.PostOperatorMessage(message);
            }
        });
    ShowFileInTitle({});
    for (const int id : ALL_LINKS_CONTROLS)
    {
        const bool ethernet =
            std::find(ETHERNET_CONTROLS.begin(), ETHERNET_CONTROLS.end(), id) != ETHERNET_CONTROLS.end();
        m_view.ShowControl(id, m_options.allLinks && !(ethernet && m_options.withoutUdp));
    }
    UpdateData(false);
    SetDefaults();
}

void CDialogLogic::OnDestroy()
{
    if (m_windowThread != std::thread::id())
    {
        SetOperatorMessageHandler({});
        m_windowThread = std::thread::id();
    }
    m_engine.StopWorker();
}

bool CDialogLogic::UpdateData(bool saveAndValidate)
{
    if (saveAndValidate)
    {
        // The log control is read-only: it holds what was last shown.
        m_consoleText = m_consoleShown;
        m_serialChecked = m_view.IsChecked(IDC_SERIAL_ENABLE) ? 1 : 0;
        m_usbChecked = m_view.IsChecked(IDC_USB_ENABLE) ? 1 : 0;
        m_vidText = m_view.ControlText(IDC_VID);
        m_pidText = m_view.ControlText(IDC_PID);
        m_ethChecked = m_view.IsChecked(IDC_ETH_ENABLE) ? 1 : 0;
        m_ipAddress = m_view.Address(IDC_IP_ADDRESS);
        uint32_t port = 0;
        if (!ScanUnsigned(m_view.ControlText(IDC_UDP_PORT), port))
        {
            m_view.ShowMessage("Enter a positive integer.", {}, MessageIcon::Warning, true);
            m_view.FocusControl(IDC_UDP_PORT);
            return false; // the exchange stops here; m_udpPort keeps its value
        }
        m_udpPort = port;
        return true;
    }
    ShowConsole();
    m_view.SetCheck(IDC_SERIAL_ENABLE, m_serialChecked != 0);
    m_view.SetCheck(IDC_USB_ENABLE, m_usbChecked != 0);
    m_view.SetControlText(IDC_VID, m_vidText);
    m_view.SetControlText(IDC_PID, m_pidText);
    m_view.SetCheck(IDC_ETH_ENABLE, m_ethChecked != 0);
    m_view.SetAddress(IDC_IP_ADDRESS, m_ipAddress);
    m_view.SetControlText(IDC_UDP_PORT, std::to_string(m_udpPort));
    return true;
}

void CDialogLogic::ShowConsole()
{
    const bool appendOnly = m_consoleText.size() >= m_consoleShown.size() &&
                            m_consoleText.compare(0, m_consoleShown.size(), m_consoleShown) == 0;
    if (appendOnly)
    {
        m_view.AppendLog(m_consoleText.substr(m_consoleShown.size()));
    }
    else
    {
        m_view.ReplaceLog(m_consoleText);
    }
    m_consoleShown = m_consoleText;
}

void CDialogLogic::SetDefaults()
{
    m_sequence.Abandon();
    FillSerialPorts();
    m_view.FillList(IDC_BAUD_RATE, {"9600", "19200", "38400", "57600", "115200"}, DEFAULT_BAUD_POSITION);
    EnableOperationButtons(false);
    Enable(IDC_CONNECT, true);
    m_connected = 0;
    m_vidText = "0x4D8";
    m_pidText = "0xF7A8";
    m_usbChecked = 1;
    m_selectedLink = LINK_USB_HID;
    EnableLinkFields(LINK_USB_HID);
    m_ipAddress = DEFAULT_IP_ADDRESS;
    m_udpPort = DEFAULT_UDP_PORT;
    UpdateData(false);
    Enable(IDC_LOAD_HEX, true);
}

void CDialogLogic::FillSerialPorts()
{
    std::vector<std::string> ports;
    if (!m_options.serialDevice.empty())
    {
        ports.push_back(m_options.serialDevice);
    }
    for (int i = 0; i < m_portList.PortCount(); ++i)
    {
        if (const char* name = m_portList.PortName(i))
        {
            ports.push_back(SerialPortLabel(name, m_portList.PortDescription(i)));
        }
    }
    m_view.FillList(IDC_COM_PORT, ports, ports.empty() ? -1 : 0);
}

bool CDialogLogic::OnCommand(int id)
{
    using Handler = void (CDialogLogic::*)();
    // The window's message map: each button and link box to its handler.
    static constexpr std::pair<int, Handler> handlers[] = {
        {IDC_CONNECT, &CDialogLogic::OnBnClickedConnect},
        {IDC_ERASE, &CDialogLogic::OnBnClickedErase},
        {IDC_LOAD_HEX, &CDialogLogic::OnBnClickedLoadHex},
        {IDC_PROGRAM, &CDialogLogic::OnBnClickedProgram},
        {IDC_VERIFY, &CDialogLogic::OnBnClickedVerify},
        {IDC_ERASE_PROG_VERIFY, &CDialogLogic::OnBnClickedEraseProgVerify},
        {IDC_RUN_APP, &CDialogLogic::OnBnClickedRunApp},
        {IDC_BOOT_VER, &CDialogLogic::OnBnClickedBootVer},
        {IDC_SERIAL_ENABLE, &CDialogLogic::OnBnClickedSerialEnable},
        {IDC_USB_ENABLE, &CDialogLogic::OnBnClickedUsbEnable},
        {IDC_ETH_ENABLE, &CDialogLogic::OnBnClickedEthEnable},
    };
    for (const auto& [control, handler] : handlers)
    {
        if (control == id)
        {
            (this->*handler)();
            return true;
        }
    }
    return false;
}

void CDialogLogic::OnBnClickedSerialEnable()
{
    SelectLink(LINK_SERIAL);
}

void CDialogLogic::OnBnClickedUsbEnable()
{
    SelectLink(LINK_USB_HID);
}

void CDialogLogic::OnBnClickedEthEnable()
{
    SelectLink(LINK_UDP);
}

void CDialogLogic::SelectLink(LinkKind link)
{
    UpdateData(true);
    m_serialChecked = link == LINK_SERIAL ? 1 : 0;
    m_usbChecked = link == LINK_USB_HID ? 1 : 0;
    m_ethChecked = link == LINK_UDP ? 1 : 0;
    m_selectedLink = link;
    EnableLinkFields(link);
    UpdateData(false);
}

void CDialogLogic::EnableLinkFields(LinkKind link)
{
    const std::pair<LinkKind, std::array<int, 2>> groups[] = {
        {LINK_SERIAL, {IDC_BAUD_RATE, IDC_COM_PORT}},
        {LINK_USB_HID, {IDC_VID, IDC_PID}},
        {LINK_UDP, {IDC_IP_ADDRESS, IDC_UDP_PORT}},
    };
    // Enabling first lets focus leave a disabled field for the chosen group's.
    for (const bool chosen : {true, false})
    {
        for (const auto& [kind, fields] : groups)
        {
            if ((kind == link) == chosen)
            {
                for (const int field : fields)
                {
                    Enable(field, chosen);
                }
            }
        }
    }
}

void CDialogLogic::OnBnClickedCancel()
{
    if (m_view.Ask("Confirm Exit?", "Exit"))
    {
        Exit();
    }
}

void CDialogLogic::Exit()
{
    // Now rather than when the window is destroyed, which waits until whatever ran the closing
    // (a box, a stop signal) has unwound; the device hears nothing more from a closed window.
    StopWorkerAndCloseLink();
    m_view.StopTimer(PROGRESS_TIMER_ID);
    m_view.EndDialog();
}

void CDialogLogic::StopWorkerAndCloseLink()
{
    m_engine.StopWorker();
    // The link the engine holds, whichever box is ticked now: asking the ticked kind left a
    // link of another kind open after "Device disconnected".
    if (m_engine.IsLinkOpen())
    {
        m_engine.CloseLink();
    }
}

void CDialogLogic::AppendLog(const std::string& text)
{
    m_consoleText += text;
    m_consoleText += '\n';
    // Only the log is shown: an exchange of every value would discard what the operator
    // has typed into the other fields meanwhile.
    ShowConsole();
}

void CDialogLogic::ClearLog()
{
    m_consoleText.clear();
    ShowConsole();
}

void CDialogLogic::SaveRestoreButtons(int mode)
{
    for (size_t bit = 0; bit < SAVED_BUTTON_ORDER.size(); ++bit)
    {
        const uint32_t mask = 1u << bit;
        if (mode == SAVE_BUTTONS)
        {
            if (IsEnabled(SAVED_BUTTON_ORDER[bit]))
            {
                g_savedButtons |= mask;
            }
            else
            {
                g_savedButtons &= ~mask;
            }
        }
        else
        {
            Enable(SAVED_BUTTON_ORDER[bit], (g_savedButtons & mask) != 0);
        }
    }
}

void CDialogLogic::Enable(int id, bool enable)
{
    m_enabled[id] = enable;
    m_view.EnableControl(id, enable);
}

bool CDialogLogic::IsEnabled(int id) const
{
    const auto state = m_enabled.find(id);
    return state == m_enabled.end() || state->second;
}

void CDialogLogic::EnableOperationButtons(bool enable)
{
    for (const int id : OPERATION_BUTTONS)
    {
        Enable(id, enable);
    }
}

void CDialogLogic::OnTimer(int timerId)
{
    if (timerId != PROGRESS_TIMER_ID)
    {
        return;
    }
    uint32_t done = 0;
    uint32_t total = 0;
    if (m_barAfterFailure)
    {
        std::tie(done, total) = *m_barAfterFailure;
    }
    else
    {
        m_engine.QueryProgress(done, total);
    }
    SetProgress(done, total);
}

void CDialogLogic::SetProgress(uint32_t done, uint32_t total)
{
    if (total > PROGRESS_BAR_MAX)
    {
        // A file of more lines than the bar's range still moves it in proportion.
        done = static_cast<uint32_t>(static_cast<uint64_t>(done) * PROGRESS_BAR_MAX / total);
        total = PROGRESS_BAR_MAX;
    }
    if (done > total)
    {
        done = total;
    }
    if (total == 0)
    {
        // A zero range would make the bar show a busy animation; an empty bar is meant.
        m_view.SetProgress(1, 0);
        return;
    }
    m_view.SetProgress(static_cast<int>(total), static_cast<int>(done));
}

bool CDialogLogic::IsRemovedLinkDevice(const std::string& name) const
{
    if (m_deviceMatchHook)
    {
        return m_deviceMatchHook(m_selectedLink, name);
    }
    // Removals are of interest only while the USB link holds a device, as its notification
    // registration lasted only that long.
    const CHidLink* usb = m_engine.LinkAs<CHidLink>();
    return m_selectedLink == LINK_USB_HID && usb != nullptr && usb->IsOpen() &&
           usb->MatchesDevicePath(name.c_str());
}

void CDialogLogic::OnDeviceRemoved(const std::string& devicePath)
{
    if (IsRemovedLinkDevice(devicePath))
    {
        OnBnClickedConnect();
    }
}

void CDialogLogic::OnLoaderEvent(const LoaderEvent& event)
{
    switch (event.kind)
    {
    case LoaderEvent::Kind::Response:
    case LoaderEvent::Kind::NoResponse:
        m_sequence.OnEvent(event);
        FinishNotification();
        break;
    case LoaderEvent::Kind::DeviceLost:
        OnDeviceRemoved(event.devicePath);
        break;
    case LoaderEvent::Kind::OperatorMessage:
        ShowOperatorMessage(event.message);
        break;
    }
}

void CDialogLogic::ShowOperatorMessage(const OperatorMessage& message)
{
    m_view.ShowMessage(message.text, message.caption.empty() ? "Error" : message.caption, message.icon,
                       false);
}

// Hex files reach the window three ways: Load Hex File, a drop, and the command line. All
// three take LoadHexPath, so each gives the same log lines, boxes and buttons.

void CDialogLogic::OnBnClickedLoadHex()
{
    SaveRestoreButtons(SAVE_BUTTONS);
    LoadHexPath(m_view.OpenFile(HEX_FILE_FILTER, m_view.LastFileFolder()));
}

bool CDialogLogic::TakesFiles() const
{
    return IsEnabled(IDC_LOAD_HEX);
}

void CDialogLogic::LoadHexFileFrom(const std::string& path)
{
    if (!TakesFiles())
    {
        return; // as a press of the disabled button: the hex source may be the worker's now
    }
    SaveRestoreButtons(SAVE_BUTTONS);
    LoadHexPath(path);
}

void CDialogLogic::LoadHexPath(const std::string& path)
{
    if (!path.empty())
    {
        m_view.RememberFileFolder(path);
    }
    bool loaded = !path.empty() && m_engine.LoadHexFile(path);
    // A file that cannot be flashed and verified as it stands is refused here, before any
    // erase: the same outcome as a file that cannot be read, plus the line and the reason.
    std::string refusal;
    if (loaded)
    {
        HexFileReport report;
        m_engine.ScanHexFile(report);
        const HexRefusal first = FirstRefusal(report, false);
        if (first.fault != HexFault::None)
        {
            m_engine.UnloadHexFile();
            loaded = false;
            refusal = FileNameOf(path) + " cannot be flashed:\n" + DescribeRefusal(first);
        }
    }
    if (loaded)
    {
        ShowFileInTitle(path);
        AppendLog(LogText::HexLoaded);
        if (m_connected)
        {
            Enable(IDC_PROGRAM, true);
            Enable(IDC_ERASE_PROG_VERIFY, true);
            Enable(IDC_VERIFY, true);
        }
        return;
    }
    AppendLog(LogText::HexLoadFailed);
    if (!path.empty() && !m_engine.HexSource().IsLoaded())
    {
        ShowFileInTitle({});
        // The file loaded before is gone (a cancel keeps it and changes nothing): nothing is left to
        // program or verify, and a restore of the states saved above must not offer it either.
        for (const int needsFile : {IDC_PROGRAM, IDC_VERIFY, IDC_ERASE_PROG_VERIFY})
        {
            Enable(needsFile, false);
        }
        g_savedButtons &= ~uint32_t{SAVED_PROGRAM | SAVED_VERIFY | SAVED_ERASE_PROG_VERIFY};
    }
    if (!refusal.empty())
    {
        m_view.ShowMessage(refusal, {}, MessageIcon::Error, true);
    }
}

void CDialogLogic::ShowFileInTitle(const std::string& path)
{
    const std::string caption = "Tovik Firmware Loader V" TOVIK_VERSION_SHORT;
    m_view.SetTitle(path.empty() ? caption : caption + " - " + FileNameOf(path));
}
