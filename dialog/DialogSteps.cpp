// What talks to the device: Connect and Disconnect, the operations the buttons start on the
// flash sequence, and what the window makes of the sequence's reports.
#include "dialog/DialogLogic.h"

#include "common/LogTexts.h"
#include "common/MessageFormat.h"
#include "dialog/FieldText.h"
#include "links/HidLink.h"
#include "links/Ipv4Address.h"
#include "links/LinkFactory.h"

void CDialogLogic::OnBnClickedConnect()
{
    UpdateData(true);
    if (m_connected)
    {
        m_connected = 0;
        StopWorkerAndCloseLink();
        AppendLog(LogText::DeviceDisconnected);
        m_sequence.Abandon();
        EnableOperationButtons(false);
        Enable(IDC_LOAD_HEX, true);
        m_view.SetControlText(IDC_CONNECT, "Connect");
        Enable(IDC_CONNECT, true);
        return;
    }

    LinkSettings settings;
    if (!ReadLinkSettings(settings))
    {
        return;
    }
    UpdateData(false);

    StopWorkerAndCloseLink();
    m_sequence.Abandon();
    m_linkKind = m_selectedLink;
    m_linkSettings = settings;
    if (!m_engine.OpenLink(MakeLink(settings, m_options.hidBackend)))
    {
        return; // the link has told the operator why
    }
    if (!m_options.engineTurns)
    {
        m_engine.StartWorker(&m_sink);
    }
    m_sequence.SetPlace({}, settings.udpPort);
    m_barAfterFailure.reset();
    m_sequence.Start(FlashOperation::Version, FlashStep::VersionAfterOpen);
    m_view.StartTimer(PROGRESS_TIMER_ID, PROGRESS_TIMER_PERIOD_MS);
    SaveRestoreButtons(SAVE_BUTTONS);
    EnableOperationButtons(false);
    if (m_engine.HexSource().IsLoaded())
    {
        for (const int id :
             {IDC_PROGRAM, IDC_LOAD_HEX, IDC_ERASE, IDC_VERIFY, IDC_ERASE_PROG_VERIFY, IDC_BOOT_VER})
        {
            Enable(id, true);
        }
        // Give the operator a moment to reset the device into its bootloader.
        m_view.PauseThen(CONNECT_PAUSE_MS, [this] { OnBnClickedEraseProgVerify(); });
    }
}

bool CDialogLogic::ReadLinkSettings(LinkSettings& settings)
{
    // An editable list can be left without a selection: fall back to the default positions.
    int comPosition = m_view.ListSelection(IDC_COM_PORT);
    int baudPosition = m_view.ListSelection(IDC_BAUD_RATE);
    if (comPosition < 0)
    {
        comPosition = 0;
    }
    if (baudPosition < 0)
    {
        baudPosition = DEFAULT_BAUD_POSITION;
    }

    uint32_t vendorId = 0;
    uint32_t productId = 0;
    const bool vidScanned = ScanHex(m_vidText, vendorId);
    const bool pidScanned = ScanHex(m_pidText, productId);
    if (vidScanned)
    {
        m_vidText = FormatMessage(LogText::IdFormat, {vendorId});
    }
    if (pidScanned)
    {
        m_pidText = FormatMessage(LogText::IdFormat, {productId});
    }
    if (m_selectedLink == LINK_USB_HID && (!vidScanned || !pidScanned))
    {
        // Connecting to whatever id a failed scan would give is never what the operator meant.
        m_view.ShowMessage(!vidScanned ? "VID is not a hexadecimal number"
                                       : "PID is not a hexadecimal number",
                           {}, MessageIcon::Error, true);
        m_view.FocusControl(!vidScanned ? IDC_VID : IDC_PID);
        return false;
    }

    settings.kind = m_selectedLink;
    settings.baudIndex = baudPosition;
    if (!m_options.serialDevice.empty())
    {
        // The explicit device sits above the port table.
        if (comPosition == 0)
        {
            settings.serialDevice = m_options.serialDevice;
        }
        settings.comPortIndex = comPosition > 0 ? comPosition - 1 : 0;
    }
    else
    {
        settings.comPortIndex = comPosition;
    }
    if (settings.serialDevice.empty())
    {
        // The port picked in the list shown: a link lists the ports again when it is made, and
        // one that came or went since would shift the slots under the operator's choice.
        const char* port = m_portList.PortName(settings.comPortIndex);
        settings.serialDevice = port != nullptr ? port : "";
        if (port == nullptr)
        {
            settings.comPortIndex = -1; // a slot no table has: refused as any missing slot
        }
    }
    settings.vendorId = vendorId;
    settings.productId = productId;
    settings.ipAddress = Ipv4FromHostOrder(m_ipAddress);
    settings.udpPort = static_cast<uint16_t>(m_udpPort & 0xFFFF);
    return true;
}

void CDialogLogic::StartOperation(FlashOperation operation, std::optional<StepTiming> timing)
{
    SaveRestoreButtons(SAVE_BUTTONS);
    EnableOperationButtons(false);
    m_barAfterFailure.reset();
    m_sequence.Start(operation, timing);
}

void CDialogLogic::OnBnClickedBootVer()
{
    StartOperation(FlashOperation::Version, FlashStep::VersionButton);
}

void CDialogLogic::OnBnClickedErase()
{
    StartOperation(FlashOperation::Erase);
}

bool CDialogLogic::RefusedWithoutFile()
{
    if (m_engine.HexSource().IsLoaded())
    {
        return false;
    }
    // Erasing a board with nothing to program it with loses its application for nothing.
    AppendLog(LogText::NoHexFile);
    return true;
}

void CDialogLogic::OnBnClickedProgram()
{
    if (RefusedWithoutFile())
    {
        return;
    }
    StartOperation(FlashOperation::Program, FlashStep::ProgramButton);
}

void CDialogLogic::OnBnClickedVerify()
{
    if (RefusedWithoutFile())
    {
        return;
    }
    StartOperation(FlashOperation::Verify);
}

void CDialogLogic::OnBnClickedEraseProgVerify()
{
    if (RefusedWithoutFile())
    {
        return;
    }
    StartOperation(FlashOperation::Flash);
}

void CDialogLogic::OnBnClickedRunApp()
{
    // The run has no answer to wait for: no button is saved or greyed for it.
    m_sequence.Start(FlashOperation::Run);
}

int CDialogLogic::OnLoaderResponse(const LoaderResponse& response)
{
    OnLoaderEvent(LoaderEvent::AnswerOf(response));
    return 1;
}

int CDialogLogic::OnLoaderNoResponse(uint8_t code)
{
    OnLoaderEvent(LoaderEvent::NoAnswerTo(code));
    return 1;
}

void CDialogLogic::OnLog(const std::string& text, bool)
{
    AppendLog(text);
}

void CDialogLogic::OnVersionAnswer(uint8_t major, uint8_t minor)
{
    if (!m_connected)
    {
        ClearLog();
        AppendLog(FormatMessage(LogText::DeviceConnected, {}));
        // The window finds its device by its ids: say which one it took, and when it had a choice.
        if (const CHidLink* usb = m_engine.LinkAs<CHidLink>(); usb != nullptr && usb->IsOpen())
        {
            AppendLog(UsbDeviceLine(usb->SavedDevicePath(), usb->OpenedSerial(), usb->MatchingDevices()));
        }
    }
    // Unsigned inserts: a byte above 127 shows as its own value, not a negative one.
    AppendLog(FormatMessage(LogText::FirmwareVersion, {unsigned{major}, unsigned{minor}}));
    const bool sequenceRunning = IsSequenceRunning();
    if (!sequenceRunning)
    {
        Enable(IDC_LOAD_HEX, true);
        Enable(IDC_ERASE, true);
    }
    m_connected = 1;
    m_view.SetControlText(IDC_CONNECT, "Disconnect");
    for (const int id : {IDC_BAUD_RATE, IDC_COM_PORT, IDC_VID, IDC_PID})
    {
        Enable(id, false);
    }
    if (!sequenceRunning)
    {
        Enable(IDC_BOOT_VER, true);
    }
}

std::string UsbDeviceLine(const std::string& path, const std::string& serial, size_t matching)
{
    std::string line = "USB device " + path + (serial.empty() ? "" : " (serial number " + serial + ")");
    if (matching > 1)
    {
        line += ", the first of " + std::to_string(matching) + " with these ids";
    }
    return line;
}

void CDialogLogic::OnFinished(const FlashEnd& end)
{
    // The run saves and greys nothing; an answered version has set the buttons itself.
    if (end.operation == FlashOperation::Run ||
        (end.operation == FlashOperation::Version && end.outcome == FlashOutcome::Ok))
    {
        return;
    }
    SaveRestoreButtons(RESTORE_BUTTONS);
    const bool answered = end.outcome == FlashOutcome::Ok || end.outcome == FlashOutcome::VerifyFailed;
    if (answered && (end.lastAnswered == FlashStepKind::Program || end.lastAnswered == FlashStepKind::Verify))
    {
        Enable(IDC_VERIFY, true);
        Enable(IDC_RUN_APP, true);
    }
    if (!answered && (end.lastStep == FlashStepKind::Erase || end.lastStep == FlashStepKind::Program ||
                      end.lastStep == FlashStepKind::Verify))
    {
        // The bar keeps what the failed step got done: a full bar of used attempts would read
        // as an erase or a verify that finished.
        uint32_t done = 0;
        uint32_t total = 0;
        if (end.lastStep == FlashStepKind::Program)
        {
            m_engine.QueryProgress(done, total);
        }
        m_barAfterFailure = {done, total};
        SetProgress(done, total);
    }
}

void CDialogLogic::FinishNotification()
{
    if (!m_connected)
    {
        EnableOperationButtons(false);
    }
    if (m_afterNotificationHook)
    {
        m_afterNotificationHook();
    }
}
