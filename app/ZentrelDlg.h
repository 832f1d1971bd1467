#pragma once
#include "common/Commands.h"
#include "common/OperatorMessage.h"
#include "links/DeviceWatcher.h"
#include "links/LinkKind.h"
#include "links/LinkSettings.h"
#include "links/SerialLink.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"

#include <QBasicTimer>
#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CModalSeam;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;

constexpr int PROGRESS_TIMER_ID = 2;
constexpr int PROGRESS_TIMER_PERIOD_MS = 300;
constexpr uint32_t ID_SYS_ABOUT = 0x0010;
constexpr int SAVE_BUTTONS = 1;
constexpr int RESTORE_BUTTONS = 2;

// Device-change notification, as the removal watcher and the engine deliver it.
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
struct DeviceChangeHeader
{
    uint32_t deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    std::string deviceName;
};

// Bits of g_savedButtons.
enum SavedButtonBit : uint32_t
{
    SAVED_PROGRAM = 0x01,
    SAVED_LOAD_HEX = 0x02,
    SAVED_ERASE = 0x04,
    SAVED_VERIFY = 0x08,
    SAVED_RUN_APP = 0x10,
    SAVED_CONNECT = 0x20,
    SAVED_ERASE_PROG_VERIFY = 0x40,
    SAVED_BOOT_VER = 0x80,
};

struct ZentrelOptions
{
    bool allLinks = false;    // show the serial and Ethernet settings too
    std::string serialDevice; // put this device at the top of the serial port list
    QString hexFile;          // load this file as Load Hex File would, once the window runs
};

// Forwards the worker's notifications to the window thread as queued calls.
class CDialogSink : public ILoaderSink
{
public:
    explicit CDialogSink(class CZentrelDlg* dialog) : m_dialog(dialog) {}
    void PostLoaderResponse(const LoaderResponse& response) override;
    void PostLoaderNoResponse(uint8_t command) override;
    void PostDeviceLost(const std::string& devicePath) override;

private:
    class CZentrelDlg* m_dialog;
};

// The main window: link settings, eight buttons, the progress bar and the log.
class CZentrelDlg : public QDialog
{
    Q_OBJECT
public:
    CZentrelDlg(CModalSeam& seam, const ZentrelOptions& options = {}, QWidget* parent = nullptr);
    ~CZentrelDlg() override;

    // Data exchange between the members and the controls: true copies the controls into the
    // members, false the members into the controls. False when a value failed to convert.
    bool UpdateData(bool saveAndValidate);

    void SetDefaults();
    void OnBnClickedSerialEnable();
    void OnBnClickedUsbEnable();
    void OnBnClickedEthEnable();
    void OnSysCommand(uint32_t id);
    void OnBnClickedCancel();
    // What Exit does once the operator has confirmed it: stops the worker, closes the link and
    // ends the window. A stop signal comes here without the question.
    void Exit();

    void OnBnClickedConnect();
    void OnBnClickedLoadHex();
    // What Load Hex File does with a file chosen elsewhere: dropped on the window or named on
    // the command line.
    void LoadHexFileFrom(const QString& path);
    void OnBnClickedBootVer();
    void OnBnClickedErase();
    void OnBnClickedProgram();
    void OnBnClickedVerify();
    void OnBnClickedEraseProgVerify();
    void OnBnClickedRunApp();
    int OnLoaderResponse(const LoaderResponse& response);
    int OnLoaderNoResponse(uint8_t code);
    void OnTimer(int timerId);
    bool OnDeviceChange(uint32_t event, const DeviceChangeHeader* header);

    void AppendLog(std::string text);
    void ClearLog();
    void SaveRestoreButtons(int mode);
    void EnableOperationButtons(bool enable);
    // Shows done of total on the bar, scaled into its 16-bit range.
    void SetProgress(uint32_t done, uint32_t total);
    // The About entry, as the window's context menu offers it.
    QMenu* CreateSystemMenu(QWidget* parent);

    // Test hooks.
    // Replaces the engine's removal match (the selected link kind and the removed device).
    std::function<bool(LinkKind, const std::string&)> m_deviceMatchHook;
    // Replaces the blocking pause before the automatic Erase-Program-Verify.
    std::function<void(int milliseconds)> m_pauseHook;
    // Runs at the end of each handled notification (answer or no answer).
    std::function<void()> m_afterNotificationHook;

    // Read-only views of the state, for tests and diagnostics.
    bool IsConnected() const { return m_connected != 0; }
    bool IsSequenceRunning() const { return m_sequenceRunning != 0; }
    LinkKind SelectedLink() const { return m_selectedLink; }
    const std::string& ConsoleText() const { return m_consoleText; }
    uint32_t SavedButtons() const { return g_savedButtons; }
    bool IsProgressTimerActive() const { return m_progressTimer.isActive(); }
    bool IsHexLoaded() const { return m_engine.HexSource().IsLoaded(); }
    bool IsWorkerRunning() const { return m_engine.IsWorkerRunning(); }
    bool IsLinkOpen(LinkKind kind) const { return kind == m_linkKind && m_engine.IsLinkOpen(); }
    int SerialPortCount() const { return m_portList.PortCount(); }
    CLoaderEngine::Snapshot EngineSnapshot() { return m_engine.GetSnapshot(); }

    // Both end the window only after the exit confirmation.
    void accept() override;
    void reject() override;

    // The local Intel HEX file a drop carries, or an empty string when the drop is not one
    // file ending in .hex.
    static QString DroppedHexFile(const QMimeData* data);
    // The folder the file dialog opens in: that of the last file chosen, dropped or named.
    static QString LastHexFolder();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void CreateControls();
    void ArrangeControls();
    void LoadHexPath(const QString& path);
    // True when the drop is a hex file the window takes now (Load Hex File is enabled).
    bool TakesDrop(const QMimeData* data) const;
    void FillSerialPorts();
    void ShowConsole();
    void ShowOperatorMessageBox(const OperatorMessage& message);
    void OnWatcherReadable();
    bool IsRemovedLinkDevice(const std::string& name) const;
    void StopWorkerAndCloseLink();
    // True, after saying so in the log, when no file is loaded for a step that needs one.
    bool RefusedWithoutFile();
    // Prepares the step's command in the engine, remembering its attempts and time-out for a
    // report of no answer.
    bool PrepareStep(const StepTiming& step);
    // After a stop of the worker: says so when an erase or a program was awaiting its answer.
    void ReportInterruptedStep();
    // The caption, and after it the name of the loaded file (none: an empty path).
    void ShowFileInTitle(const QString& path);
    // Buttons saved and greyed while the step's command is in flight.
    void StartStep(const StepTiming& step);
    void SelectLink(LinkKind link);
    // Enables the chosen link's fields and disables the others'.
    void EnableLinkFields(LinkKind link);
    // What every engine notification ends with: buttons off once disconnected, then the hook.
    void FinishNotification();

    QIcon m_hIcon;
    CSerialLink m_portList; // the serial ports the window offers, listed once when it opens
    CLoaderEngine m_engine;
    LinkKind m_linkKind = LINK_USB_HID;                     // of the link the engine was given last
    LinkSettings m_linkSettings;                            // and what it was made with
    std::array<StepTiming, CMD_RUN + 1> m_stepTimings = {}; // by command: as last prepared
    uint8_t m_awaitedCommand = 0;                           // prepared, neither answered nor given up
    uint8_t m_sequenceRunning = 0;
    uint8_t m_connected = 0;
    LinkKind m_selectedLink = LINK_USB_HID;
    QComboBox* m_comPortCombo = nullptr;
    QComboBox* m_baudRateCombo = nullptr;
    QPushButton* m_programButton = nullptr;
    QPushButton* m_loadHexButton = nullptr;
    QPushButton* m_eraseButton = nullptr;
    QPushButton* m_verifyButton = nullptr;
    QPushButton* m_runAppButton = nullptr;
    QPlainTextEdit* m_consoleEdit = nullptr;
    std::string m_consoleText;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_connectButton = nullptr;
    QPushButton* m_eraseProgVerifyButton = nullptr;
    QPushButton* m_bootVerButton = nullptr;
    int32_t m_serialChecked = 0;
    int32_t m_usbChecked = 0;
    QCheckBox* m_serialEnableButton = nullptr;
    QCheckBox* m_usbEnableButton = nullptr;
    QLineEdit* m_vidEdit = nullptr;
    QLineEdit* m_pidEdit = nullptr;
    std::string m_vidText;
    std::string m_pidText;
    QCheckBox* m_ethEnableButton = nullptr;
    int32_t m_ethChecked = 0;
    uint32_t m_ipAddress = 0;
    uint32_t m_udpPort = 0;
    QLineEdit* m_ipAddressCtrl = nullptr;
    QLineEdit* m_udpPortEdit = nullptr;

    CModalSeam& m_seam;
    ZentrelOptions m_options;
    CDialogSink m_sink{this};
    CDeviceWatcher m_watcher;
    QSocketNotifier* m_watcherNotifier = nullptr;
    QBasicTimer m_progressTimer;
    std::string m_consoleShown;                    // what the log control holds, to append only what is new
    std::array<QPushButton*, 8> m_savedOrder = {}; // the buttons in the bit order of g_savedButtons
    uint32_t g_savedButtons = 0;
    QList<QWidget*> m_hiddenControls;
    QLabel* m_baudLabel = nullptr;
    QLabel* m_comLabel = nullptr;
    QGroupBox* m_commGroup = nullptr;
    std::vector<std::pair<QWidget*, QRect>> m_template; // each control's template rectangle
    QSize m_firstSize;
    QRect m_firstProgressRect;
    QRect m_firstConsoleRect;
};
