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
    void PostOperatorMessage(const OperatorMessage& message) override;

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

    // What the window does: its handlers, its state and its test hooks.
    CDialogLogic& Logic() { return m_logic; }
    const CDialogLogic& Logic() const { return m_logic; }
    // Load Hex File with a file chosen elsewhere (dropped, or named on the command line).
    void LoadHexFileFrom(const QString& path);
    // The About entry, as the window's context menu offers it.
    QMenu* CreateSystemMenu(QWidget* parent);

    // Replaces the blocking pause before the automatic Erase-Program-Verify (test hook).
    std::function<void(int milliseconds)> m_pauseHook;

    // Whether the logic's bar timer runs, as the window keeps it.
    bool IsProgressTimerActive() const;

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
    void NameControlsAndTabOrder();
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
};
