#include "app/ZentrelView.h"

#include "app/DialogFields.h"
#include "app/ModalSeam.h"
#include "app/ZentrelDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QThread>

namespace
{
QMessageBox::Icon ToQtIcon(MessageIcon icon)
{
    switch (icon)
    {
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

template <class T> T* CZentrelView::Control(int id) const
{
    const auto found = m_dlg.m_controls.find(id);
    T* control = found != m_dlg.m_controls.end() ? qobject_cast<T*>(found->second) : nullptr;
    // An unknown identifier and a widget of another class both arrive here as null. qFatal does
    // not return, so callers use the result unchecked.
    if (control == nullptr)
    {
        qFatal("the window has no control %d of the kind the dialog logic asks for", id);
    }
    return control;
}

void CZentrelView::SetControlText(int id, const std::string& text)
{
    // Looked up as a plain QWidget, so a failed cast to QLineEdit selects the button branch below
    // instead of ending the program.
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id)))
    {
        edit->setText(Local(text));
        return;
    }
    Control<QAbstractButton>(id)->setText(Local(text));
}

std::string CZentrelView::ControlText(int id) const
{
    return Narrow(Control<QLineEdit>(id)->text());
}

void CZentrelView::EnableControl(int id, bool enable)
{
    Control(id)->setEnabled(enable);
}

void CZentrelView::ShowControl(int id, bool show)
{
    Control(id)->setVisible(show);
}

void CZentrelView::FocusControl(int id)
{
    Control(id)->setFocus();
}

void CZentrelView::SetCheck(int id, bool checked)
{
    Control<QCheckBox>(id)->setChecked(checked);
}

bool CZentrelView::IsChecked(int id) const
{
    return Control<QCheckBox>(id)->isChecked();
}

void CZentrelView::FillList(int id, const std::vector<std::string>& items, int selection)
{
    auto* list = Control<QComboBox>(id);
    list->clear();
    for (const std::string& item : items)
    {
        list->addItem(Local(item));
    }
    // Selection counts from 0 in the order of the items; -1 leaves the list with nothing selected.
    list->setCurrentIndex(selection);
}

int CZentrelView::ListSelection(int id) const
{
    return Control<QComboBox>(id)->currentIndex();
}

void CZentrelView::SetAddress(int id, uint32_t address)
{
    Control<QLineEdit>(id)->setText(FormatIp(address));
}

uint32_t CZentrelView::Address(int id) const
{
    return ParseIp(Control<QLineEdit>(id)->text());
}

void CZentrelView::SetTitle(const std::string& title)
{
    m_dlg.setWindowTitle(Local(title));
}

void CZentrelView::AppendLog(const std::string& text)
{
    if (!text.empty())
    {
        QTextCursor cursor(m_dlg.m_consoleEdit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(Local(text));
    }
    ShowLogEnd();
}

void CZentrelView::ReplaceLog(const std::string& text)
{
    m_dlg.m_consoleEdit->setPlainText(Local(text));
    ShowLogEnd();
}

void CZentrelView::ShowLogEnd()
{
    // The caret and the view follow the newest entry, however long the log has grown.
    QPlainTextEdit* log = m_dlg.m_consoleEdit;
    QTextCursor end = log->textCursor();
    end.movePosition(QTextCursor::End);
    // textCursor() returned a copy; moving it has no effect on the widget until it is set back.
    log->setTextCursor(end);
    log->ensureCursorVisible();
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

void CZentrelView::SetProgress(int maximum, int position)
{
    // The range goes first, since QProgressBar ignores a value outside it: with an old maximum of
    // 50, position 80 of a new 100 would be lost.
    m_dlg.m_progressBar->setRange(0, maximum);
    m_dlg.m_progressBar->setValue(position);
}

void CZentrelView::StartTimer(int id, int periodMs)
{
    // The first use of an id creates its timer, and starting a running one restarts it. Ticks
    // reach the window's timerEvent, which turns the Qt timer id back into this one.
    m_dlg.m_timers[id].start(periodMs, &m_dlg);
}

void CZentrelView::StopTimer(int id)
{
    m_dlg.m_timers[id].stop();
}

void CZentrelView::Pause(int milliseconds)
{
    if (m_dlg.m_pauseHook)
    {
        m_dlg.m_pauseHook(milliseconds);
        return;
    }
    // Blocks the calling thread without running its event loop, so queued calls to that thread
    // wait until the pause is over.
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

bool CZentrelView::Ask(const std::string& text, const std::string& caption)
{
    return m_dlg.m_seam.Ask(&m_dlg, Local(text), Local(caption));
}

void CZentrelView::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                               bool owned)
{
    m_dlg.m_seam.Show(owned ? &m_dlg : nullptr, Local(text),
                      caption.empty() ? QCoreApplication::applicationName() : Local(caption), ToQtIcon(icon));
}

std::string CZentrelView::OpenFile(const std::string& filter, const std::string& folder)
{
    // Qt's filter is the description alone, which names its patterns.
    const QString description = Local(filter.substr(0, filter.find('|')));
    // A filter without '|' is passed whole, as find then returns npos.
    const QString chosen =
        m_dlg.m_seam.GetOpenFileName(&m_dlg, description, QFile::decodeName(folder.c_str()));
    return QFile::encodeName(chosen).toStdString();
}

void CZentrelView::ShowAbout()
{
    m_dlg.m_seam.RunAbout(&m_dlg);
}

void CZentrelView::EndDialog()
{
    // The qualified call skips CZentrelDlg::reject, which would hand the request back to the
    // logic's cancel handler instead of closing the window.
    m_dlg.QDialog::reject();
}

std::string CZentrelView::LastFileFolder() const
{
    return QFile::encodeName(CZentrelDlg::LastHexFolder()).toStdString();
}

void CZentrelView::RememberFileFolder(const std::string& file)
{
    CZentrelDlg::RememberHexFolder(QFile::decodeName(file.c_str()));
}
