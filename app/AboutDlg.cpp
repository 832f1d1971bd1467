/*
 * Builds a box of fixed size from rectangles in dialog units. The constructor creates each control
 * and hands it with its rectangle to a CDialogLayout, which only records it; the Arrange call at
 * the end measures the captions and sets the pixel geometry. The dialog is the parent of its
 * controls and deletes them, so the destructor has nothing to do.
 */
#include "app/AboutDlg.h"

#include "app/DialogLayout.h"
#include "app/DialogUnits.h"
#include "common/Version.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

const char* const CAboutDlg::SecondLine = "Loads Intel HEX firmware";

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Tovik Firmware Loader"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const CDialogUnits du(font());
    CDialogLayout layout(du);

    m_iconLabel = new QLabel(this);
    layout.Add(m_iconLabel, QRect(11, 17, 20, 20), false);
    m_iconLabel->setPixmap(QIcon(QStringLiteral(":/tovik-loader.png")).pixmap(du.X(20), du.Y(20)));
    m_iconLabel->hide();

    m_titleLabel = new QLabel(QStringLiteral("Tovik Firmware Loader Version " TOVIK_VERSION_SHORT), this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    layout.Add(m_titleLabel, QRect(40, 10, 119, 8));

    m_secondLabel = new QLabel(QString::fromLatin1(SecondLine), this);
    m_secondLabel->setTextFormat(Qt::PlainText);
    layout.Add(m_secondLabel, QRect(40, 25, 119, 8));

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("IDOK"));
    layout.Add(m_okButton, QRect(178, 7, 50, 16));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);

    // Arrange measures the captions as they stand now, so a text set after this line would get no
    // more room.
    setFixedSize(layout.Arrange(QSize(235, 55)));
}

CAboutDlg::~CAboutDlg() = default;
