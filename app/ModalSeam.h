#pragma once
#include <QMessageBox>
#include <QString>

class QWidget;

// Every modal box of the window goes through here, so tests can answer them without
// blocking. The default implementation shows the real Qt boxes.
class CModalSeam
{
public:
    virtual ~CModalSeam() = default;

    // A Yes/No question with the question-mark icon; true for Yes.
    virtual bool Ask(QWidget* owner, const QString& text, const QString& caption);
    // A box with the OK button alone. owner may be null (the links' boxes have none).
    virtual void Show(QWidget* owner, const QString& text, const QString& caption, QMessageBox::Icon icon);
    // The file-open dialog, opening in folder (the current one when empty); an empty result
    // means cancelled.
    virtual QString GetOpenFileName(QWidget* owner, const QString& filter, const QString& folder);
    // Runs the About box modally.
    virtual void RunAbout(QWidget* owner);
};
