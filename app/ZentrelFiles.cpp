// Hex files reach the window three ways: Load Hex File, a drop, and the command line. All
// three take the one path below, so each gives the same log lines, boxes and buttons.
#include "app/ZentrelDlg.h"

#include "app/DialogFields.h"
#include "app/ModalSeam.h"
#include "common/Commands.h"
#include "common/LogTexts.h"
#include "common/MessageFormat.h"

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

namespace
{
const char* const HEX_FOLDER_KEY = "LoadHexFolder";

// The one setting the window keeps between runs. The link settings are deliberately not kept:
// every start shows the defaults.
QSettings LoaderSettings()
{
    return QSettings(QStringLiteral("tovik"), QStringLiteral("tovik-loader"));
}
} // namespace

void CZentrelDlg::OnBnClickedLoadHex()
{
    SaveRestoreButtons(SAVE_BUTTONS);
    LoadHexPath(m_seam.GetOpenFileName(this, QStringLiteral("Hex File (*.hex)"), LastHexFolder()));
}

void CZentrelDlg::LoadHexFileFrom(const QString& path)
{
    if (!m_loadHexButton->isEnabled())
    {
        return; // as a press of the disabled button: the hex source may be the worker's now
    }
    SaveRestoreButtons(SAVE_BUTTONS);
    LoadHexPath(path);
}

QString CZentrelDlg::LastHexFolder()
{
    return LoaderSettings().value(QString::fromLatin1(HEX_FOLDER_KEY)).toString();
}

void CZentrelDlg::LoadHexPath(const QString& path)
{
    if (!path.isEmpty())
    {
        LoaderSettings().setValue(QString::fromLatin1(HEX_FOLDER_KEY), QFileInfo(path).absolutePath());
    }
    bool loaded = !path.isEmpty() && m_engine.LoadHexFile(QFile::encodeName(path).toStdString());
    // A file that cannot be flashed and verified as it stands is refused here, before any
    // erase: the same outcome as a file that cannot be read, plus the line and the reason.
    QString refusal;
    if (loaded)
    {
        HexFileReport report;
        m_engine.ScanHexFile(report);
        const HexRefusal first = FirstRefusal(report, false);
        if (first.fault != HexFault::None)
        {
            m_engine.UnloadHexFile();
            loaded = false;
            refusal = QStringLiteral("%1 cannot be flashed:\n%2")
                          .arg(QFileInfo(path).fileName(), QString::fromStdString(DescribeRefusal(first)));
        }
    }
    if (loaded)
    {
        ShowFileInTitle(path);
        AppendLog(LogText::HexLoaded);
        if (m_connected)
        {
            m_programButton->setEnabled(true);
            m_eraseProgVerifyButton->setEnabled(true);
            m_verifyButton->setEnabled(true);
        }
    }
    else
    {
        AppendLog(LogText::HexLoadFailed);
        if (!path.isEmpty() && !m_engine.HexSource().IsLoaded())
        {
            ShowFileInTitle(QString());
            // The file loaded before is gone (a cancel keeps it and changes nothing): nothing is left to
            // program or verify, and a restore of the states saved above must not offer it either.
            for (QPushButton* needsFile : {m_programButton, m_verifyButton, m_eraseProgVerifyButton})
            {
                needsFile->setEnabled(false);
            }
            g_savedButtons &= ~uint32_t{SAVED_PROGRAM | SAVED_VERIFY | SAVED_ERASE_PROG_VERIFY};
        }
        if (!refusal.isEmpty())
        {
            m_seam.Show(this, refusal, QCoreApplication::applicationName(), QMessageBox::Critical);
        }
    }
}

QString CZentrelDlg::DroppedHexFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1)
    {
        return QString();
    }
    const QUrl url = data->urls().constFirst();
    const QString path = url.toLocalFile();
    if (!url.isLocalFile() || !path.endsWith(QStringLiteral(".hex"), Qt::CaseInsensitive))
    {
        return QString();
    }
    return path;
}

bool CZentrelDlg::TakesDrop(const QMimeData* data) const
{
    return m_loadHexButton->isEnabled() && !DroppedHexFile(data).isEmpty();
}

void CZentrelDlg::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void CZentrelDlg::dragMoveEvent(QDragMoveEvent* event)
{
    if (TakesDrop(event->mimeData()))
    {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void CZentrelDlg::dropEvent(QDropEvent* event)
{
    if (!TakesDrop(event->mimeData()))
    {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Loaded after the drop has been answered: a refusal box must not hold the dragging
    // program waiting for the end of the drop.
    const QString path = DroppedHexFile(event->mimeData());
    QMetaObject::invokeMethod(
        this, [this, path] { LoadHexFileFrom(path); }, Qt::QueuedConnection);
}

bool CZentrelDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Dragged files go to the window; dragged text still goes to the field under it.
    switch (event->type())
    {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (static_cast<QDropEvent*>(event)->mimeData()->hasUrls())
        {
            if (event->type() == QEvent::Drop)
            {
                dropEvent(static_cast<QDropEvent*>(event));
            }
            else
            {
                dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            }
            return true;
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
