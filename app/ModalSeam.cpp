/*
 * Runs each modal box to its end before returning, in an event loop of its own, so timers and
 * signal notifiers of this thread still fire while a box is open.
 */
#include "app/ModalSeam.h"

#include "app/AboutDlg.h"

#include <QFileDialog>

bool CModalSeam::Ask(QWidget* owner, const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box without an answer is not Yes and so counts as No.
    return box.exec() == QMessageBox::Yes;
}

void CModalSeam::Show(QWidget* owner, const QString& text, const QString& caption, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

QString CModalSeam::GetOpenFileName(QWidget* owner, const QString& filter, const QString& folder)
{
    return QFileDialog::getOpenFileName(owner, QString(), folder, filter);
}

void CModalSeam::RunAbout(QWidget* owner)
{
    CAboutDlg about(owner);
    about.exec();
}
