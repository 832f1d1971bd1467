// Hex files that reach the window by a drop or the command line, and where the file dialog
// opens. What a file does once it is here is the dialog logic's, the same for every way in.
#include "app/ZentrelDlg.h"
#include "dialog/FieldText.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMimeData>
#include <QSettings>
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

void CZentrelDlg::LoadHexFileFrom(const QString& path)
{
    m_logic.LoadHexFileFrom(QFile::encodeName(path).toStdString());
}

QString CZentrelDlg::LastHexFolder()
{
    return LoaderSettings().value(QString::fromLatin1(HEX_FOLDER_KEY)).toString();
}

void CZentrelDlg::RememberHexFolder(const QString& file)
{
    LoaderSettings().setValue(QString::fromLatin1(HEX_FOLDER_KEY), QFileInfo(file).absolutePath());
}

QString CZentrelDlg::DroppedHexFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1)
    {
        return QString();
    }
    const QUrl url = data->urls().constFirst();
    const QString path = url.toLocalFile();
    if (!url.isLocalFile() || !IsHexFileName(path.toStdString()))
    {
        return QString();
    }
    return path;
}

bool CZentrelDlg::TakesDrop(const QMimeData* data) const
{
    return m_logic.TakesFiles() && !DroppedHexFile(data).isEmpty();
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
