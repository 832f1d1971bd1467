#include "app/ZentrelDlg.h"

#include "app/DialogFields.h"
#include "app/ModalSeam.h"
#include "common/Commands.h"
#include "common/LogTexts.h"
#include "common/MessageFormat.h"
#include "common/Version.h"
#include "links/HidLink.h"
#include "links/Ipv4Address.h"
#include "links/LinkFactory.h"
#include "protocol/FailureLines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <QUrl>

#include <array>
#include <optional>
#include <utility>

// The icon lives in this static library's resources; make sure they are registered.
static void InitAppResources()
{
    Q_INIT_RESOURCE(tovik_loader);
}

namespace
{
constexpr int DEFAULT_BAUD_POSITION = 4; // 115200
constexpr uint32_t DEFAULT_IP_ADDRESS = (192u << 24) | (168u << 16) | (1u << 8) | 11u;
constexpr uint32_t DEFAULT_UDP_PORT = 6234;
constexpr uint32_t PROGRESS_BAR_MAX = 0xFFFF; // progress is scaled to 16 bits

QMessageBox::Icon ToBoxIcon(MessageIcon icon)
{
    switch (icon)
    {
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void CDialogSink::PostLoaderResponse(const LoaderResponse& response)
{
    CZentrelDlg* dialog = m_dialog;
    QMetaObject::invokeMethod(
        dialog, [dialog, response] { dialog->OnLoaderResponse(response); }, Qt::QueuedConnection);
}

void CDialogSink::PostLoaderNoResponse(uint8_t command)
{
    CZentrelDlg* dialog = m_dialog;
    QMetaObject::invokeMethod(
        dialog, [dialog, command] { dialog->OnLoaderNoResponse(command); }, Qt::QueuedConnection);
}

void CDialogSink::PostDeviceLost(const std::string& devicePath)
{
    CZentrelDlg* dialog = m_dialog;
    QMetaObject::invokeMethod(
        dialog,
        [dialog, devicePath]
        {
            const DeviceChangeHeader header{DBT_DEVTYP_DEVICEINTERFACE, devicePath};
            dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, &header);
        },
        Qt::QueuedConnection);
}

CZentrelDlg::CZentrelDlg(CModalSeam& seam, const ZentrelOptions& options, QWidget* parent)
    : QDialog(parent), m_seam(seam), m_options(options)
{
    InitAppResources();
    m_hIcon = QIcon(QStringLiteral(":/tovik-loader.png"));
    ShowFileInTitle(QString());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls();

    QPointer<CZentrelDlg> self(this);
    SetOperatorMessageHandler(
        [self](const OperatorMessage& message)
        {
            if (self.isNull())
            {
                return;
            }
            if (QThread::currentThread() == self->thread())
            {
                self->ShowOperatorMessageBox(message);
            }
            else
            {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, message]
                    {
                        if (self)
                            self->ShowOperatorMessageBox(message);
                    },
                    Qt::QueuedConnection);
            }
        });

    if (m_watcher.Start() && m_watcher.Fd() >= 0)
    {
        m_watcherNotifier = new QSocketNotifier(m_watcher.Fd(), QSocketNotifier::Read, this);
        connect(m_watcherNotifier, &QSocketNotifier::activated, this, [this] { OnWatcherReadable(); });
    }

    // First-time initialisation: empty exchange, icon, defaults.
    UpdateData(false);
    setWindowIcon(m_hIcon);
    SetDefaults();
    ArrangeControls(); // the combo boxes hold their items now, so their widths are known
    m_loadHexButton->setFocus();

    // A file dropped anywhere on the window is the window's, also over a field that takes
    // dropped text.
    setAcceptDrops(true);
    for (QWidget* child : findChildren<QWidget*>())
    {
        child->installEventFilter(this);
    }
    if (!m_options.hexFile.isEmpty())
    {
        // Once the window runs, so a refusal box has a window to stand on.
        QMetaObject::invokeMethod(
            this, [this] { LoadHexFileFrom(m_options.hexFile); }, Qt::QueuedConnection);
    }
}

CZentrelDlg::~CZentrelDlg()
{
    SetOperatorMessageHandler({});
    // The worker posts to m_sink; it must be gone before the sink and the window are.
    m_engine.StopWorker();
    m_watcher.Stop();
}

bool CZentrelDlg::UpdateData(bool saveAndValidate)
{
    if (saveAndValidate)
    {
        // The log control is read-only: it holds what was last shown.
        m_consoleText = m_consoleShown;
        m_serialChecked = m_serialEnableButton->isChecked() ? 1 : 0;
        m_usbChecked = m_usbEnableButton->isChecked() ? 1 : 0;
        m_vidText = Narrow(m_vidEdit->text());
        m_pidText = Narrow(m_pidEdit->text());
        m_ethChecked = m_ethEnableButton->isChecked() ? 1 : 0;
        m_ipAddress = ParseIp(m_ipAddressCtrl->text());
        uint32_t port = 0;
        if (!ScanUnsigned(m_udpPortEdit->text(), port))
        {
            m_seam.Show(this, QStringLiteral("Enter a positive integer."),
                        QCoreApplication::applicationName(), QMessageBox::Warning);
            m_udpPortEdit->setFocus();
            return false; // the exchange stops here; m_udpPort keeps its value
        }
        m_udpPort = port;
        return true;
    }
    ShowConsole();
    m_serialEnableButton->setChecked(m_serialChecked != 0);
    m_usbEnableButton->setChecked(m_usbChecked != 0);
    m_vidEdit->setText(Local(m_vidText));
    m_pidEdit->setText(Local(m_pidText));
    m_ethEnableButton->setChecked(m_ethChecked != 0);
    m_ipAddressCtrl->setText(FormatIp(m_ipAddress));
    m_udpPortEdit->setText(QString::number(m_udpPort));
    return true;
}

void CZentrelDlg::ShowConsole()
{
    const bool appendOnly = m_consoleText.size() >= m_consoleShown.size() &&
                            m_consoleText.compare(0, m_consoleShown.size(), m_consoleShown) == 0;
    if (appendOnly)
    {
        if (m_consoleText.size() != m_consoleShown.size())
        {
            QTextCursor cursor(m_consoleEdit->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(CrLfToLf(m_consoleText.substr(m_consoleShown.size())));
        }
    }
    else
    {
        m_consoleEdit->setPlainText(CrLfToLf(m_consoleText));
    }
    m_consoleShown = m_consoleText;
    // The caret and the view follow the newest entry, however long the log has grown.
    QTextCursor end = m_consoleEdit->textCursor();
    end.movePosition(QTextCursor::End);
    m_consoleEdit->setTextCursor(end);
    m_consoleEdit->ensureCursorVisible();
    m_consoleEdit->verticalScrollBar()->setValue(m_consoleEdit->verticalScrollBar()->maximum());
}

void CZentrelDlg::SetDefaults()
{
    m_sequenceRunning = 0;
    FillSerialPorts();
    m_baudRateCombo->clear();
    for (const char* rate : {"115200", "57600", "38400", "19200", "9600"})
    {
        m_baudRateCombo->insertItem(0, QString::fromLatin1(rate));
    }
    m_baudRateCombo->setCurrentIndex(DEFAULT_BAUD_POSITION);
    EnableOperationButtons(false);
    m_connectButton->setEnabled(true);
    m_connected = 0;
    m_vidText = "0x4D8";
    m_pidText = "0xF7A8";
    m_usbChecked = 1;
    m_selectedLink = LINK_USB_HID;
    EnableLinkFields(LINK_USB_HID);
    m_ipAddress = DEFAULT_IP_ADDRESS;
    m_udpPort = DEFAULT_UDP_PORT;
    UpdateData(false);
    m_loadHexButton->setEnabled(true);
}

void CZentrelDlg::OnBnClickedSerialEnable()
{
    SelectLink(LINK_SERIAL);
}

void CZentrelDlg::OnBnClickedUsbEnable()
{
    SelectLink(LINK_USB_HID);
}

void CZentrelDlg::OnBnClickedEthEnable()
{
    SelectLink(LINK_UDP);
}

void CZentrelDlg::SelectLink(LinkKind link)
{
    UpdateData(true);
    m_serialChecked = link == LINK_SERIAL ? 1 : 0;
    m_usbChecked = link == LINK_USB_HID ? 1 : 0;
    m_ethChecked = link == LINK_UDP ? 1 : 0;
    m_selectedLink = link;
    EnableLinkFields(link);
    UpdateData(false);
}

void CZentrelDlg::EnableLinkFields(LinkKind link)
{
    const std::pair<LinkKind, std::array<QWidget*, 2>> groups[] = {
        {LINK_SERIAL, {m_baudRateCombo, m_comPortCombo}},
        {LINK_USB_HID, {m_vidEdit, m_pidEdit}},
        {LINK_UDP, {m_ipAddressCtrl, m_udpPortEdit}},
    };
    // Enabling first lets focus leave a disabled field for the chosen group's.
    for (const bool chosen : {true, false})
    {
        for (const auto& [kind, fields] : groups)
        {
            if ((kind == link) == chosen)
            {
                for (QWidget* field : fields)
                {
                    field->setEnabled(chosen);
                }
            }
        }
    }
}

void CZentrelDlg::OnSysCommand(uint32_t id)
{
    if ((id & 0xFFF0) == ID_SYS_ABOUT)
    {
        m_seam.RunAbout(this);
    }
}

void CZentrelDlg::OnBnClickedCancel()
{
    if (m_seam.Ask(this, QStringLiteral("Confirm Exit?"), QStringLiteral("Exit")))
    {
        Exit();
    }
}

void CZentrelDlg::Exit()
{
    // Now rather than when the window is destroyed, which waits until whatever ran the closing
    // (a box, a stop signal) has unwound; the device hears nothing more from a closed window.
    StopWorkerAndCloseLink();
    QDialog::reject();
}

void CZentrelDlg::StopWorkerAndCloseLink()
{
    m_engine.StopWorker();
    // The link the engine holds, whichever box is ticked now: asking the ticked kind left a
    // link of another kind open after "Device disconnected".
    if (m_engine.IsLinkOpen())
    {
        m_engine.CloseLink();
    }
}

void CZentrelDlg::accept()
{
    // Nothing may end the window without the operator confirming it.
    OnBnClickedCancel();
}

void CZentrelDlg::reject()
{
    OnBnClickedCancel();
}

void CZentrelDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter presses a focused push button and does nothing elsewhere.
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget());
            focused != nullptr && focused->isEnabled())
        {
            focused->click();
        }
        event->accept();
        return;
    case Qt::Key_F1:
        OnSysCommand(ID_SYS_ABOUT);
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CZentrelDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // Linux windows have no system menu; the About entry lives here and on F1.
    QMenu* menu = CreateSystemMenu(this);
    menu->exec(event->globalPos());
    delete menu;
}

void CZentrelDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_progressTimer.timerId())
    {
        OnTimer(PROGRESS_TIMER_ID);
        return;
    }
    QDialog::timerEvent(event);
}

void CZentrelDlg::AppendLog(std::string text)
{
    m_consoleText += LineFeedsToCrLf(text);
    m_consoleText += "\r\n";
    // Only the log is shown: an exchange of every value would discard what the operator
    // has typed into the other fields meanwhile.
    ShowConsole();
}

void CZentrelDlg::ClearLog()
{
    m_consoleText.clear();
    ShowConsole();
}

void CZentrelDlg::SaveRestoreButtons(int mode)
{
    for (size_t bit = 0; bit < m_savedOrder.size(); ++bit)
    {
        const uint32_t mask = 1u << bit;
        if (mode == SAVE_BUTTONS)
        {
            if (m_savedOrder[bit]->isEnabled())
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
            m_savedOrder[bit]->setEnabled((g_savedButtons & mask) != 0);
        }
    }
}

void CZentrelDlg::EnableOperationButtons(bool enable)
{
    for (QPushButton* b : {m_programButton, m_loadHexButton, m_eraseButton, m_verifyButton, m_runAppButton,
                           m_eraseProgVerifyButton, m_bootVerButton})
    {
        b->setEnabled(enable);
    }
}

void CZentrelDlg::OnBnClickedConnect()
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
        m_loadHexButton->setEnabled(true);
        m_connectButton->setText(QStringLiteral("Connect"));
        m_connectButton->setEnabled(true);
        return;
    }

    // An editable list can be left without a selection: fall back to the default positions.
    int comPosition = m_comPortCombo->currentIndex();
    int baudPosition = m_baudRateCombo->currentIndex();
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
        m_seam.Show(this,
                    !vidScanned ? QStringLiteral("VID is not a hexadecimal number")
                                : QStringLiteral("PID is not a hexadecimal number"),
                    QCoreApplication::applicationName(), QMessageBox::Critical);
        (!vidScanned ? m_vidEdit : m_pidEdit)->setFocus();
        return;
    }

    LinkSettings settings;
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

    UpdateData(false);

    m_sequenceRunning = 0;
    StopWorkerAndCloseLink();
    ReportInterruptedStep();
    m_linkKind = m_selectedLink;
    m_linkSettings = settings;
    if (!m_engine.OpenLink(MakeLink(settings)))
    {
        return; // the link has told the operator why
    }
    m_engine.StartWorker(&m_sink);
    PrepareStep(FlashStep::VersionAfterOpen);
    m_progressTimer.start(PROGRESS_TIMER_PERIOD_MS, this);
    AppendLog(LogText::PleaseReset);
    SaveRestoreButtons(SAVE_BUTTONS);
    EnableOperationButtons(false);
    if (m_engine.HexSource().IsLoaded())
    {
        m_programButton->setEnabled(true);
        m_loadHexButton->setEnabled(true);
        m_eraseButton->setEnabled(true);
        m_verifyButton->setEnabled(true);
        m_eraseProgVerifyButton->setEnabled(true);
        m_bootVerButton->setEnabled(true);
        // Give the operator a moment to reset the device into its bootloader.
        if (m_pauseHook)
        {
            m_pauseHook(1000);
        }
        else
        {
            QThread::msleep(1000);
        }
        OnBnClickedEraseProgVerify();
    }
}

bool CZentrelDlg::PrepareStep(const StepTiming& step)
{
    m_stepTimings[step.command < m_stepTimings.size() ? step.command : 0] = step;
    // The engine holds one command: this one replaces whatever was awaited.
    m_awaitedCommand = step.command == CMD_RUN ? 0 : step.command;
    return m_engine.PrepareStep(step);
}

void CZentrelDlg::ReportInterruptedStep()
{
    // Stopped while an erase or a program was under way: the board is left half done.
    if (m_awaitedCommand == CMD_ERASE || m_awaitedCommand == CMD_PROGRAM)
    {
        AppendLog(kIncompleteApplication);
    }
    m_awaitedCommand = 0;
}

void CZentrelDlg::ShowFileInTitle(const QString& path)
{
    const QString caption = QStringLiteral("Tovik Firmware Loader V" TOVIK_VERSION_SHORT);
    setWindowTitle(path.isEmpty() ? caption : caption + QStringLiteral(" - ") + QFileInfo(path).fileName());
}

void CZentrelDlg::StartStep(const StepTiming& step)
{
    SaveRestoreButtons(SAVE_BUTTONS);
    EnableOperationButtons(false);
    PrepareStep(step);
}

void CZentrelDlg::OnBnClickedBootVer()
{
    StartStep(FlashStep::VersionButton);
}

void CZentrelDlg::OnBnClickedErase()
{
    StartStep(FlashStep::Erase);
}

bool CZentrelDlg::RefusedWithoutFile()
{
    if (m_engine.HexSource().IsLoaded())
    {
        return false;
    }
    // Erasing a board with nothing to program it with loses its application for nothing.
    AppendLog(LogText::NoHexFile);
    return true;
}

void CZentrelDlg::OnBnClickedProgram()
{
    if (RefusedWithoutFile())
    {
        return;
    }
    StartStep(FlashStep::ProgramButton);
}

void CZentrelDlg::OnBnClickedVerify()
{
    if (RefusedWithoutFile())
    {
        return;
    }
    StartStep(FlashStep::Verify);
}

void CZentrelDlg::OnBnClickedEraseProgVerify()
{
    if (RefusedWithoutFile())
    {
        return;
    }
    m_sequenceRunning = 1;
    StartStep(FlashChainStart);
}

void CZentrelDlg::OnBnClickedRunApp()
{
    PrepareStep(FlashStep::Run);
    AppendLog(LogText::RunIssued);
}

int CZentrelDlg::OnLoaderResponse(const LoaderResponse& response)
{
    const uint8_t b0 = response.data[0];
    const uint8_t b1 = response.data[1];
    if (response.code == m_awaitedCommand)
    {
        m_awaitedCommand = 0;
    }
    switch (response.code)
    {
    case CMD_GET_VERSION:
        if (!m_connected)
        {
            ClearLog();
            AppendLog(FormatMessage(LogText::DeviceConnected, {}));
        }
        // Unsigned inserts: a byte above 127 shows as its own value, not a negative one.
        AppendLog(FormatMessage(LogText::FirmwareVersion, {unsigned{b0}, unsigned{b1}}));
        if (!m_sequenceRunning)
        {
            m_loadHexButton->setEnabled(true);
            m_eraseButton->setEnabled(true);
        }
        m_connected = 1;
        m_connectButton->setText(QStringLiteral("Disconnect"));
        m_baudRateCombo->setEnabled(false);
        m_comPortCombo->setEnabled(false);
        m_vidEdit->setEnabled(false);
        m_pidEdit->setEnabled(false);
        if (!m_sequenceRunning)
        {
            m_bootVerButton->setEnabled(true);
        }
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
            m_verifyButton->setEnabled(true);
            m_runAppButton->setEnabled(true);
        }
        break;
    case CMD_VERIFY:
    {
        bool imageValid = true;
        const uint16_t imageCrc = m_engine.ComputeImageCrc(&imageValid);
        const bool verified = VerifyPasses(response, imageValid, imageCrc);
        AppendLog(verified ? LogText::VerifyOk : LogText::VerifyFailed);
        m_sequenceRunning = 0;
        SaveRestoreButtons(RESTORE_BUTTONS);
        m_verifyButton->setEnabled(true);
        m_runAppButton->setEnabled(true);
        // The window starts the application after every verify answer, verified or not.
        if (NextFlashStep(CMD_VERIFY, verified, true))
        {
            OnBnClickedRunApp();
        }
        break;
    }
    default:
        break;
    }
    FinishNotification();
    return 1;
}

int CZentrelDlg::OnLoaderNoResponse(uint8_t code)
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

void CZentrelDlg::FinishNotification()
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

void CZentrelDlg::OnTimer(int timerId)
{
    if (timerId != PROGRESS_TIMER_ID)
    {
        return;
    }
    uint32_t done = 0;
    uint32_t total = 0;
    m_engine.QueryProgress(done, total);
    SetProgress(done, total);
}

void CZentrelDlg::SetProgress(uint32_t done, uint32_t total)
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
        m_progressBar->setRange(0, 1);
        m_progressBar->setValue(0);
        return;
    }
    m_progressBar->setRange(0, static_cast<int>(total));
    m_progressBar->setValue(static_cast<int>(done));
}

bool CZentrelDlg::IsRemovedLinkDevice(const std::string& name) const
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

bool CZentrelDlg::OnDeviceChange(uint32_t event, const DeviceChangeHeader* header)
{
    if (header == nullptr || header->deviceType != DBT_DEVTYP_DEVICEINTERFACE)
    {
        return true;
    }
    if (event < 0x8001 || event > 0x8005)
    {
        return true;
    }
    if (IsRemovedLinkDevice(header->deviceName))
    {
        OnBnClickedConnect();
    }
    return true;
}

void CZentrelDlg::OnWatcherReadable()
{
    std::vector<std::string> removed;
    m_watcher.Drain([&removed](const std::string& node) { removed.push_back(node); });
    // Handled after draining: the handler may open message boxes, which run the event loop.
    for (const std::string& node : removed)
    {
        const DeviceChangeHeader header{DBT_DEVTYP_DEVICEINTERFACE, node};
        OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, &header);
    }
}

void CZentrelDlg::ShowOperatorMessageBox(const OperatorMessage& message)
{
    const QString caption = message.caption.empty() ? QStringLiteral("Error") : Local(message.caption);
    m_seam.Show(nullptr, Local(message.text), caption, ToBoxIcon(message.icon));
}
