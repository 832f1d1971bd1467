// The window's controls at their template positions, in template (and tab) order, and what
// fills them: the serial port list and the About menu.
#include "app/ZentrelDlg.h"

#include "app/DialogFields.h"
#include "app/DialogUnits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

void CZentrelDlg::CreateControls()
{
    const CDialogUnits du(font());
    auto button = [&](const char* name, const char* text, QRect rect)
    {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(rect);
        b->setAutoDefault(false); // Enter is handled in keyPressEvent
        return b;
    };
    auto label = [&](const char* name, const char* text, QRect rect)
    {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        l->setGeometry(rect);
        return l;
    };
    auto group = [&](const char* name, const char* text, QRect rect)
    {
        auto* g = new QGroupBox(QString::fromLatin1(text), this);
        g->setObjectName(QString::fromLatin1(name));
        g->setGeometry(rect);
        g->setFocusPolicy(Qt::NoFocus);
        return g;
    };
    auto combo = [&](const char* name, QRect rect)
    {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(qMax(1, du.Y(59) / qMax(1, du.BaseHeight())));
        c->setGeometry(rect.x(), rect.y(), rect.width(), c->sizeHint().height());
        return c;
    };
    auto edit = [&](const char* name, QRect rect)
    {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(rect);
        return e;
    };
    auto check = [&](const char* name, QRect rect)
    {
        auto* c = new QCheckBox(QStringLiteral("Enable"), this);
        c->setObjectName(QString::fromLatin1(name));
        c->setGeometry(rect);
        return c;
    };
    QList<QGroupBox*> groups;

    // Template order, which is also the tab order.
    m_loadHexButton = button("IDC_LOAD_HEX", "Load Hex File", du.Rect(273, 11, 60, 14));
    m_programButton = button("IDC_PROGRAM", "Program", du.Rect(209, 29, 58, 14));
    m_verifyButton = button("IDC_VERIFY", "Verify", du.Rect(273, 29, 60, 14));
    m_eraseButton = button("IDC_ERASE", "Erase", du.Rect(339, 11, 60, 14));
    m_runAppButton = button("IDC_RUN_APP", "Run Application", du.Rect(339, 29, 60, 14));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("IDC_PROGRESS"));
    m_progressBar->setGeometry(du.Rect(209, 66, 192, 8));
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);

    m_consoleEdit = new QPlainTextEdit(this);
    m_consoleEdit->setObjectName(QStringLiteral("IDC_CONSOLE"));
    m_consoleEdit->setGeometry(du.Rect(209, 77, 192, 106));
    m_consoleEdit->setReadOnly(true);
    m_consoleEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_consoleEdit->setTabChangesFocus(true);
    m_consoleEdit->setFocusPolicy(Qt::StrongFocus);
    m_consoleEdit->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);

    m_comPortCombo = combo("IDC_COM_PORT", du.Rect(23, 35, 54, 59));
    m_baudRateCombo = combo("IDC_BAUD_RATE", du.Rect(86, 35, 54, 59));
    m_commGroup = group("IDC_COMM_GROUP", "Communication Settings", du.Rect(7, 7, 192, 176));
    groups << m_commGroup;
    m_baudLabel = label("IDC_BAUD_LABEL", "Baud Rate", du.Rect(85, 25, 34, 8));
    m_connectButton = button("IDC_CONNECT", "Connect", du.Rect(339, 46, 60, 14));
    m_eraseProgVerifyButton =
        button("IDC_ERASE_PROG_VERIFY", "Erase-Program-Verify", du.Rect(209, 46, 124, 14));
    m_bootVerButton = button("IDC_BOOT_VER", "Bootloader Ver", du.Rect(209, 11, 58, 14));
    QGroupBox* serialGroup = group("SerialGroup", "Serial Port", du.Rect(15, 16, 175, 38));
    groups << serialGroup;
    m_comLabel = label("IDC_COM_LABEL", "Com Port", du.Rect(23, 26, 30, 8));
    groups << group("UsbGroup", "USB", du.Rect(15, 57, 175, 40));
    m_vidEdit = edit("IDC_VID", du.Rect(26, 78, 50, 14));
    m_pidEdit = edit("IDC_PID", du.Rect(85, 78, 53, 14));
    label("VidLabel", "VID", du.Rect(25, 67, 12, 8));
    label("PidLabel", "PID", du.Rect(85, 67, 12, 8));
    m_serialEnableButton = check("IDC_SERIAL_ENABLE", du.Rect(149, 38, 37, 10));
    m_usbEnableButton = check("IDC_USB_ENABLE", du.Rect(149, 83, 37, 10));
    QGroupBox* ethGroup = group("EthernetGroup", "Ethernet", du.Rect(15, 102, 176, 66));
    groups << ethGroup;
    m_ipAddressCtrl = edit("IDC_IP_ADDRESS", du.Rect(25, 123, 113, 15));
    m_ipAddressCtrl->setValidator(new CIpValidator(m_ipAddressCtrl));
    QLabel* ipLabel = label("IpLabel", "IP Address", du.Rect(25, 114, 36, 8));
    m_ethEnableButton = check("IDC_ETH_ENABLE", du.Rect(150, 155, 37, 10));
    m_udpPortEdit = edit("IDC_UDP_PORT", du.Rect(25, 150, 68, 14));
    QLabel* portLabel = label("PortLabel", "UDP Port", du.Rect(25, 140, 30, 8));

    // Group frames stay behind the controls they surround.
    for (QGroupBox* g : groups)
    {
        g->lower();
    }

    m_hiddenControls = {m_comPortCombo, m_baudRateCombo,      m_baudLabel,   serialGroup,
                        m_comLabel,     m_serialEnableButton, ethGroup,      m_ipAddressCtrl,
                        ipLabel,        m_ethEnableButton,    m_udpPortEdit, portLabel};
    for (QWidget* w : m_hiddenControls)
    {
        w->setVisible(m_options.allLinks);
    }

    m_savedOrder = {m_programButton, m_loadHexButton, m_eraseButton,           m_verifyButton,
                    m_runAppButton,  m_connectButton, m_eraseProgVerifyButton, m_bootVerButton};

    connect(m_loadHexButton, &QPushButton::clicked, this, [this] { OnBnClickedLoadHex(); });
    connect(m_programButton, &QPushButton::clicked, this, [this] { OnBnClickedProgram(); });
    connect(m_verifyButton, &QPushButton::clicked, this, [this] { OnBnClickedVerify(); });
    connect(m_eraseButton, &QPushButton::clicked, this, [this] { OnBnClickedErase(); });
    connect(m_runAppButton, &QPushButton::clicked, this, [this] { OnBnClickedRunApp(); });
    connect(m_connectButton, &QPushButton::clicked, this, [this] { OnBnClickedConnect(); });
    connect(m_eraseProgVerifyButton, &QPushButton::clicked, this, [this] { OnBnClickedEraseProgVerify(); });
    connect(m_bootVerButton, &QPushButton::clicked, this, [this] { OnBnClickedBootVer(); });
    connect(m_serialEnableButton, &QCheckBox::clicked, this, [this] { OnBnClickedSerialEnable(); });
    connect(m_usbEnableButton, &QCheckBox::clicked, this, [this] { OnBnClickedUsbEnable(); });
    connect(m_ethEnableButton, &QCheckBox::clicked, this, [this] { OnBnClickedEthEnable(); });

    setFixedSize(du.X(408), du.Y(190));
}

void CZentrelDlg::FillSerialPorts()
{
    m_comPortCombo->clear();
    if (!m_options.serialDevice.empty())
    {
        m_comPortCombo->addItem(Local(m_options.serialDevice));
    }
    const CSerialLink& serial = m_engine.SerialLink();
    for (int i = 0; i < serial.PortCount(); ++i)
    {
        if (const char* name = serial.PortName(i))
        {
            m_comPortCombo->addItem(QString::fromLocal8Bit(name));
        }
    }
    m_comPortCombo->setCurrentIndex(m_comPortCombo->count() > 0 ? 0 : -1);
}

QMenu* CZentrelDlg::CreateSystemMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* about = menu->addAction(QStringLiteral("&About ..."));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(ID_SYS_ABOUT); });
    return menu;
}
