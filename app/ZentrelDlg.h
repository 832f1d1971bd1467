#pragma once
#include "app/ZentrelView.h"
#include "common/OperatorMessage.h"
#include "dialog/DialogLogic.h"
#include "links/DeviceWatcher.h"
#include "protocol/LoaderSink.h"

#include <QBasicTimer>
#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CModalSeam;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;

// The device-change names of the system the window's design comes from (its headers are not
// included here).
constexpr uint32_t DBT_DEVICEARRIVAL = DEVICE_EVENT_ARRIVAL;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = DEVICE_EVENT_REMOVE_COMPLETE;
constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = DEVICE_TYPE_INTERFACE;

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

// The main window: link settings, eight buttons, the progress bar and the log, as Qt widgets.
// What it does is the dialog logic's (dialog/); the window maps its widgets to the template's
// identifiers, passes clicks, ticks and notifications on, and shows what the logic asks for.
class CZentrelDlg : public QDialog
{
    Q_OBJECT
public:
    CZentrelDlg(CModalSeam& seam, const ZentrelOptions& options = {}, QWidget* parent = nullptr);
    ~CZentrelDlg() override;

    // The logic's handlers, under the window's names.
    bool UpdateData(bool saveAndValidate) { return m_logic.UpdateData(saveAndValidate); }
    void SetDefaults() { m_logic.SetDefaults(); }
    void OnBnClickedSerialEnable() { m_logic.OnBnClickedSerialEnable(); }
    void OnBnClickedUsbEnable() { m_logic.OnBnClickedUsbEnable(); }
    void OnBnClickedEthEnable() { m_logic.OnBnClickedEthEnable(); }
    void OnSysCommand(uint32_t id) { m_logic.OnSysCommand(id); }
    void OnBnClickedCancel() { m_logic.OnBnClickedCancel(); }
    void Exit() { m_logic.Exit(); }
    void OnBnClickedConnect() { m_logic.OnBnClickedConnect(); }
    void OnBnClickedLoadHex() { m_logic.OnBnClickedLoadHex(); }
    void LoadHexFileFrom(const QString& path);
    void OnBnClickedBootVer() { m_logic.OnBnClickedBootVer(); }
    void OnBnClickedErase() { m_logic.OnBnClickedErase(); }
    void OnBnClickedProgram() { m_logic.OnBnClickedProgram(); }
    void OnBnClickedVerify() { m_logic.OnBnClickedVerify(); }
    void OnBnClickedEraseProgVerify() { m_logic.OnBnClickedEraseProgVerify(); }
    void OnBnClickedRunApp() { m_logic.OnBnClickedRunApp(); }
    int OnLoaderResponse(const LoaderResponse& response) { return m_logic.OnLoaderResponse(response); }
    int OnLoaderNoResponse(uint8_t code) { return m_logic.OnLoaderNoResponse(code); }
    void OnTimer(int timerId) { m_logic.OnTimer(timerId); }
    bool OnDeviceChange(uint32_t event, const DeviceChangeHeader* header)
    {
        return m_logic.OnDeviceChange(event, header);
    }
    void AppendLog(const std::string& text) { m_logic.AppendLog(text); }
    void ClearLog() { m_logic.ClearLog(); }
    void SaveRestoreButtons(int mode) { m_logic.SaveRestoreButtons(mode); }
    void EnableOperationButtons(bool enable) { m_logic.EnableOperationButtons(enable); }
    void SetProgress(uint32_t done, uint32_t total) { m_logic.SetProgress(done, total); }
    // The About entry, as the window's context menu offers it.
    QMenu* CreateSystemMenu(QWidget* parent);

    // Replaces the blocking pause before the automatic Erase-Program-Verify (test hook).
    std::function<void(int milliseconds)> m_pauseHook;

    // Read-only views of the state, for tests and diagnostics.
    bool IsConnected() const { return m_logic.IsConnected(); }
    bool IsSequenceRunning() const { return m_logic.IsSequenceRunning(); }
    LinkKind SelectedLink() const { return m_logic.SelectedLink(); }
    const std::string& ConsoleText() const { return m_logic.ConsoleText(); }
    uint32_t SavedButtons() const { return m_logic.SavedButtons(); }
    bool IsProgressTimerActive() const;
    bool IsHexLoaded() const { return m_logic.IsHexLoaded(); }
    bool IsWorkerRunning() const { return m_logic.IsWorkerRunning(); }
    bool IsLinkOpen(LinkKind kind) const { return m_logic.IsLinkOpen(kind); }
    int SerialPortCount() const { return m_logic.SerialPortCount(); }
    CLoaderEngine::Snapshot EngineSnapshot() { return m_logic.EngineSnapshot(); }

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
    friend class CDialogSink;
    friend class CZentrelView;

    void CreateControls();
    void ArrangeControls();
    static void RememberHexFolder(const QString& file);
    // True when the drop is a hex file the window takes now.
    bool TakesDrop(const QMimeData* data) const;
    void OnWatcherReadable();

    QIcon m_hIcon;
    std::map<int, QWidget*> m_controls; // by template identifier
    QPushButton* m_loadHexButton = nullptr;
    QPlainTextEdit* m_consoleEdit = nullptr;
    QProgressBar* m_progressBar = nullptr;

    CModalSeam& m_seam;
    ZentrelOptions m_options;
    CDeviceWatcher m_watcher;
    QSocketNotifier* m_watcherNotifier = nullptr;
    std::map<int, QBasicTimer> m_timers; // the logic's timers by their ids
    QList<QWidget*> m_hiddenControls;
    std::vector<std::pair<QWidget*, QRect>> m_template; // each control's template rectangle
    QSize m_firstSize;
    QRect m_firstProgressRect;
    QRect m_firstConsoleRect;

    CZentrelView m_view{*this};
    CDialogSink m_sink{this};
    CDialogLogic m_logic; // last: its worker posts to the sink, and it calls the view

public:
    // The logic's test hooks, under the window's names. Replaces the engine's removal match:
    std::function<bool(LinkKind, const std::string&)>& m_deviceMatchHook = m_logic.m_deviceMatchHook;
    // Runs at the end of each handled notification (answer or no answer):
    std::function<void()>& m_afterNotificationHook = m_logic.m_afterNotificationHook;
};
