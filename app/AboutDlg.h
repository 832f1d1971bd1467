#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

// The About box: two lines of text and OK.
class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    static const char* const SecondLine;

private:
    QLabel* m_iconLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_secondLabel = nullptr;
    QPushButton* m_okButton = nullptr;
};
