#include "app/AboutDlg.h"

#include "app/DialogUnits.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

const char* const CAboutDlg::SecondLine = "Loads Intel HEX firmware";

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Tovik Firmware Loader"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const CDialogUnits du(font());

    m_iconLabel = new QLabel(this);
    m_iconLabel->setGeometry(du.Rect(11, 17, 20, 20));
    m_iconLabel->setPixmap(QIcon(QStringLiteral(":/tovik-loader.png")).pixmap(du.X(20), du.Y(20)));
    m_iconLabel->hide();

    m_titleLabel = new QLabel(QStringLiteral("Tovik Firmware Loader Version 1.0"), this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setGeometry(du.Rect(40, 10, 119, 8));

    m_secondLabel = new QLabel(QString::fromLatin1(SecondLine), this);
    m_secondLabel->setTextFormat(Qt::PlainText);
    m_secondLabel->setGeometry(du.Rect(40, 25, 119, 8));

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("IDOK"));
    m_okButton->setGeometry(du.Rect(178, 7, 50, 16));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.X(235), du.Y(55));
}

CAboutDlg::~CAboutDlg() = default;
