// What talks to the device: Connect and Disconnect, the steps the buttons start, and the
// engine's answers that end them or lead to the next step of Erase-Program-Verify.
#include "dialog/DialogLogic.h"

#include "common/LogTexts.h"
#include "common/MessageFormat.h"
#include "dialog/FieldText.h"
#include "links/Ipv4Address.h"
#include "links/LinkFactory.h"
#include "protocol/FailureLines.h"

#include <optional>

void CDialogLogic::OnBnClickedConnect()
{
    UpdateData(true);
    if (m_connected)
    {
        m_connected = 0;
        m_sequenceRunning = 0;
        StopWorkerAndCloseLink();
        AppendLog(LogText::DeviceDisconnected);
        ReportInterruptedStep();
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

    m_sequenceRunning = 0;
    StopWorkerAndCloseLink();
    ReportInterruptedStep();
    m_linkKind = m_selectedLink;
    m_linkSettings = settings;
    if (!m_engine.OpenLink(MakeLink(settings, m_options.hidBackend)))
    {
        return; // the link has told the operator why
    }
    m_engine.StartWorker(&m_sink);
    PrepareStep(FlashStep::VersionAfterOpen);
    m_view.StartTimer(PROGRESS_TIMER_ID, PROGRESS_TIMER_PERIOD_MS);
    AppendLog(LogText::PleaseReset);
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
        m_view.Pause(CONNECT_PAUSE_MS);
        OnBnClickedEraseProgVerify();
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

bool CDialogLogic::PrepareStep(const StepTiming& step)
{
    m_stepTimings[step.command < m_stepTimings.size() ? step.command : 0] = step;
    // The engine holds one command: this one replaces whatever was awaited.
    m_awaitedCommand = step.command == CMD_RUN ? 0 : step.command;
    return m_engine.PrepareStep(step);
}

void CDialogLogic::ReportInterruptedStep()
{
    // Stopped while an erase or a program was under way: the board is left half done.
    if (m_awaitedCommand == CMD_ERASE || m_awaitedCommand == CMD_PROGRAM)
    {
        AppendLog(kIncompleteApplication);
    }
    m_awaitedCommand = 0;
}

void CDialogLogic::StartStep(const StepTiming& step)
{
    SaveRestoreButtons(SAVE_BUTTONS);
    EnableOperationButtons(false);
    PrepareStep(step);
}

void CDialogLogic::OnBnClickedBootVer()
{
    StartStep(FlashStep::VersionButton);
}

void CDialogLogic::OnBnClickedErase()
{
    StartStep(FlashStep::Erase);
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
    StartStep(FlashStep::ProgramButton);
}

void CDialogLogic::OnBnClickedVerify()
{
    if (RefusedWithoutFile())
    {
        return;
    }
    StartStep(FlashStep::Verify);
}

void CDialogLogic::OnBnClickedEraseProgVerify()
{
    if (RefusedWithoutFile())
    {
        return;
    }
    m_sequenceRunning = 1;
    StartStep(FlashChainStart);
}

void CDialogLogic::OnBnClickedRunApp()
{
    PrepareStep(FlashStep::Run);
    AppendLog(LogText::RunIssued);
}

int CDialogLogic::OnLoaderResponse(const LoaderResponse& response)
{
    if (response.code == m_awaitedCommand)
    {
        m_awaitedCommand = 0;
    }
    switch (response.code)
    {
    case CMD_GET_VERSION:
        OnVersionAnswer(response.data[0], response.data[1]);
        break;
    case CMD_ERASE:
        AppendLog(LogText::FlashErased);
        if (m_sequenceRunning)
        {
            // The step after an answered erase, as the command line's sequence takes it.
            const std::optional<StepTiming> next = NextFlashStep(CMD_ERASE, false, true);
            if (next && PrepareStep(*next))
            {
                EnableOperationButtons(false);
            }
            else
            {
                m_sequenceRunning = 0;
                SaveRestoreButtons(RESTORE_BUTTONS);
            }
        }
        else
        {
            SaveRestoreButtons(RESTORE_BUTTONS);
        }
        break;
    case CMD_PROGRAM:
        AppendLog(LogText::ProgrammingCompleted);
        if (m_sequenceRunning)
        {
            if (const std::optional<StepTiming> next = NextFlashStep(CMD_PROGRAM, false, true))
            {
                PrepareStep(*next);
            }
        }
        else
        {
            SaveRestoreButtons(RESTORE_BUTTONS);
            Enable(IDC_VERIFY, true);
            Enable(IDC_RUN_APP, true);
        }
        break;
    case CMD_VERIFY:
        OnVerifyAnswer(response);
        break;
    default:
        break;
    }
    FinishNotification();
    return 1;
}

void CDialogLogic::OnVersionAnswer(uint8_t major, uint8_t minor)
{
    if (!m_connected)
    {
        ClearLog();
        AppendLog(FormatMessage(LogText::DeviceConnected, {}));
    }
    // Unsigned inserts: a byte above 127 shows as its own value, not a negative one.
    AppendLog(FormatMessage(LogText::FirmwareVersion, {unsigned{major}, unsigned{minor}}));
    if (!m_sequenceRunning)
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
    if (!m_sequenceRunning)
    {
        Enable(IDC_BOOT_VER, true);
    }
}

void CDialogLogic::OnVerifyAnswer(const LoaderResponse& response)
{
    bool imageValid = true;
    const uint16_t imageCrc = m_engine.ComputeImageCrc(&imageValid);
    const bool verified = VerifyPasses(response, imageValid, imageCrc);
    AppendLog(verified ? LogText::VerifyOk : LogText::VerifyFailed);
    m_sequenceRunning = 0;
    SaveRestoreButtons(RESTORE_BUTTONS);
    Enable(IDC_VERIFY, true);
    Enable(IDC_RUN_APP, true);
    // The window starts the application after every verify answer, verified or not.
    if (NextFlashStep(CMD_VERIFY, verified, true))
    {
        OnBnClickedRunApp();
    }
}

int CDialogLogic::OnLoaderNoResponse(uint8_t code)
{
    m_sequenceRunning = 0;
    if (code == m_awaitedCommand)
    {
        m_awaitedCommand = 0;
    }
    if (code >= CMD_GET_VERSION && code <= CMD_VERIFY)
    {
        AppendLog(LogText::NoResponse);
        // Which step, where, how often and, where the link knows it, why: as the command line
        // says it, so the operator can act on it.
        if (const IByteLink* link = m_engine.Link())
        {
            AppendLog(NoAnswerLine(StepOfCommand(code), link->Name(), m_stepTimings[code], link->Gone(),
                                   m_linkSettings.udpPort));
        }
        if (code == CMD_ERASE || code == CMD_PROGRAM)
        {
            AppendLog(kIncompleteApplication);
        }
        SaveRestoreButtons(RESTORE_BUTTONS);
    }
    FinishNotification();
    return 1;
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
