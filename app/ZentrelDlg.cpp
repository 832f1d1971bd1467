#include "app/ZentrelDlg.h"

#include <QBasicTimer>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimerEvent>

// The icon lives in this static library's resources; make sure they are registered.
static void InitAppResources()
{
    Q_INIT_RESOURCE(tovik_loader);
}

namespace
{
DialogOptions LogicOptions(const ZentrelOptions& options)
{
    DialogOptions logic;
    logic.allLinks = options.allLinks;
    logic.serialDevice = options.serialDevice;
    return logic;
}
} // namespace

void CDialogSink::PostLoaderResponse(const LoaderResponse& response)
{
    CZentrelDlg* dialog = m_dialog;
    QMetaObject::invokeMethod(
        dialog, [dialog, response] { dialog->m_logic.OnLoaderResponse(response); }, Qt::QueuedConnection);
}

void CDialogSink::PostLoaderNoResponse(uint8_t command)
{
    CZentrelDlg* dialog = m_dialog;
    QMetaObject::invokeMethod(
        dialog, [dialog, command] { dialog->m_logic.OnLoaderNoResponse(command); }, Qt::QueuedConnection);
}

void CDialogSink::PostOperatorMessage(const OperatorMessage& message)
{
    CZentrelDlg* dialog = m_dialog;
    QMetaObject::invokeMethod(
        dialog, [dialog, message] { dialog->m_logic.ShowOperatorMessage(message); }, Qt::QueuedConnection);
}

void CDialogSink::PostDeviceLost(const std::string& devicePath)
{
    CZentrelDlg* dialog = m_dialog;
    QMetaObject::invokeMethod(
        dialog, [dialog, devicePath] { dialog->m_logic.OnDeviceRemoved(devicePath); }, Qt::QueuedConnection);
}

CZentrelDlg::CZentrelDlg(CModalSeam& seam, const ZentrelOptions& options, QWidget* parent)
    : QDialog(parent), m_seam(seam), m_options(options), m_logic(m_view, m_sink, LogicOptions(options))
{
    InitAppResources();
    m_hIcon = QIcon(QStringLiteral(":/tovik-loader.png"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls();

    if (m_watcher.Start() && m_watcher.Fd() >= 0)
    {
        m_watcherNotifier = new QSocketNotifier(m_watcher.Fd(), QSocketNotifier::Read, this);
        connect(m_watcherNotifier, &QSocketNotifier::activated, this, [this] { OnWatcherReadable(); });
    }

    // First-time initialisation: caption, the settings shown, empty exchange, defaults.
    m_logic.OnInitDialog();
    setWindowIcon(m_hIcon);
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
    // The worker posts to m_sink; it must be gone before the sink and the window are.
    m_logic.OnDestroy();
    m_watcher.Stop();
}

bool CZentrelDlg::IsProgressTimerActive() const
{
    const auto timer = m_timers.find(PROGRESS_TIMER_ID);
    return timer != m_timers.end() && timer->second.isActive();
}

void CZentrelDlg::accept()
{
    // Nothing may end the window without the operator confirming it.
    m_logic.OnBnClickedCancel();
}

void CZentrelDlg::reject()
{
    m_logic.OnBnClickedCancel();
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
        m_logic.OnAbout();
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
    for (const auto& [id, timer] : m_timers)
    {
        if (event->timerId() == timer.timerId())
        {
            m_logic.OnTimer(id);
            return;
        }
    }
    QDialog::timerEvent(event);
}

void CZentrelDlg::OnWatcherReadable()
{
    std::vector<std::string> removed;
    m_watcher.Drain([&removed](const std::string& node) { removed.push_back(node); });
    // Handled after draining: the handler may open message boxes, which run the event loop.
    for (const std::string& node : removed)
    {
        m_logic.OnDeviceRemoved(node);
    }
}
