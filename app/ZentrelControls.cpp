// The window's controls in template (and tab) order, their places, and what fills them: the
// serial port list and the About menu.
#include "app/ZentrelDlg.h"

#include "app/DialogFields.h"
#include "app/DialogLayout.h"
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

namespace
{
constexpr QSize TEMPLATE_SIZE(408, 190); // dialog units
// The template gives a combo box the height of its open list; the closed field is laid out
// as tall as the edit fields beside it.
constexpr int COMBO_FIELD_HEIGHT = 14;
} // namespace

void CZentrelDlg::CreateControls()
{
    const CDialogUnits du(font());
    // Each control's template rectangle; ArrangeControls() places them once they are filled.
    m_template.clear();
    auto place = [this](QWidget* control, QRect units) { m_template.push_back({control, units}); };
    auto button = [&](const char* name, const char* text, QRect rect)
    {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        place(b, rect);
        b->setAutoDefault(false); // Enter is handled in keyPressEvent
        return b;
    };
    auto label = [&](const char* name, const char* text, QRect rect)
    {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        place(l, rect);
        return l;
    };
    auto group = [&](const char* name, const char* text, QRect rect)
    {
        auto* g = new QGroupBox(QString::fromLatin1(text), this);
        g->setObjectName(QString::fromLatin1(name));
        place(g, rect);
        g->setFocusPolicy(Qt::NoFocus);
        return g;
    };
    auto combo = [&](const char* name, QRect rect)
    {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(qMax(1, du.Y(rect.height()) / qMax(1, du.BaseHeight())));
        place(c, QRect(rect.x(), rect.y(), rect.width(), COMBO_FIELD_HEIGHT));
        return c;
    };
    auto edit = [&](const char* name, QRect rect)
    {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        place(e, rect);
        return e;
    };
    auto check = [&](const char* name, QRect rect)
    {
        auto* c = new QCheckBox(QStringLiteral("Enable"), this);
        c->setObjectName(QString::fromLatin1(name));
        place(c, rect);
        return c;
    };
    QList<QGroupBox*> groups;

    // Template order, which is also the tab order.
    m_loadHexButton = button("IDC_LOAD_HEX", "Load Hex File", QRect(273, 11, 60, 14));
    m_programButton = button("IDC_PROGRAM", "Program", QRect(209, 29, 58, 14));
    m_verifyButton = button("IDC_VERIFY", "Verify", QRect(273, 29, 60, 14));
    m_eraseButton = button("IDC_ERASE", "Erase", QRect(339, 11, 60, 14));
    m_runAppButton = button("IDC_RUN_APP", "Run Application", QRect(339, 29, 60, 14));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("IDC_PROGRESS"));
    place(m_progressBar, QRect(209, 66, 192, 8));
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);

    m_consoleEdit = new QPlainTextEdit(this);
    m_consoleEdit->setObjectName(QStringLiteral("IDC_CONSOLE"));
    place(m_consoleEdit, QRect(209, 77, 192, 106));
    m_consoleEdit->setReadOnly(true);
    m_consoleEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_consoleEdit->setTabChangesFocus(true);
    m_consoleEdit->setFocusPolicy(Qt::StrongFocus);
    m_consoleEdit->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);

    m_comPortCombo = combo("IDC_COM_PORT", QRect(23, 35, 54, 59));
    m_baudRateCombo = combo("IDC_BAUD_RATE", QRect(86, 35, 54, 59));
    m_commGroup = group("IDC_COMM_GROUP", "Communication Settings", QRect(7, 7, 192, 176));
    groups << m_commGroup;
    m_baudLabel = label("IDC_BAUD_LABEL", "Baud Rate", QRect(85, 25, 34, 8));
    m_connectButton = button("IDC_CONNECT", "Connect", QRect(339, 46, 60, 14));
    m_eraseProgVerifyButton =
        button("IDC_ERASE_PROG_VERIFY", "Erase-Program-Verify", QRect(209, 46, 124, 14));
    m_bootVerButton = button("IDC_BOOT_VER", "Bootloader Ver", QRect(209, 11, 58, 14));
    QGroupBox* serialGroup = group("SerialGroup", "Serial Port", QRect(15, 16, 175, 38));
    groups << serialGroup;
    m_comLabel = label("IDC_COM_LABEL", "Com Port", QRect(23, 26, 30, 8));
    groups << group("UsbGroup", "USB", QRect(15, 57, 175, 40));
    m_vidEdit = edit("IDC_VID", QRect(26, 78, 50, 14));
    m_pidEdit = edit("IDC_PID", QRect(85, 78, 53, 14));
    label("VidLabel", "VID", QRect(25, 67, 12, 8));
    label("PidLabel", "PID", QRect(85, 67, 12, 8));
    m_serialEnableButton = check("IDC_SERIAL_ENABLE", QRect(149, 38, 37, 10));
    m_usbEnableButton = check("IDC_USB_ENABLE", QRect(149, 83, 37, 10));
    QGroupBox* ethGroup = group("EthernetGroup", "Ethernet", QRect(15, 102, 176, 66));
    groups << ethGroup;
    m_ipAddressCtrl = edit("IDC_IP_ADDRESS", QRect(25, 123, 113, 15));
    m_ipAddressCtrl->setValidator(new CIpValidator(m_ipAddressCtrl));
    QLabel* ipLabel = label("IpLabel", "IP Address", QRect(25, 114, 36, 8));
    m_ethEnableButton = check("IDC_ETH_ENABLE", QRect(150, 155, 37, 10));
    m_udpPortEdit = edit("IDC_UDP_PORT", QRect(25, 150, 68, 14));
    QLabel* portLabel = label("PortLabel", "UDP Port", QRect(25, 140, 30, 8));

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
}

void CZentrelDlg::ArrangeControls()
{
    CDialogLayout layout{CDialogUnits(font())};
    for (const auto& [control, units] : m_template)
    {
        // The hidden settings widen nothing unless this run shows them.
        layout.Add(control, units, m_options.allLinks || !m_hiddenControls.contains(control));
    }
    m_firstSize = layout.Arrange(TEMPLATE_SIZE);
    m_firstProgressRect = m_progressBar->geometry();
    m_firstConsoleRect = m_consoleEdit->geometry();
    // The window starts at its template size and may grow; the log and the bar take the room.
    setMinimumSize(m_firstSize);
    resize(m_firstSize);
}

void CZentrelDlg::resizeEvent(QResizeEvent* event)
{
    const int wider = qMax(0, width() - m_firstSize.width());
    const int taller = qMax(0, height() - m_firstSize.height());
    m_progressBar->setGeometry(m_firstProgressRect.adjusted(0, 0, wider, 0));
    m_consoleEdit->setGeometry(m_firstConsoleRect.adjusted(0, 0, wider, taller));
    QDialog::resizeEvent(event);
}

void CZentrelDlg::FillSerialPorts()
{
    m_comPortCombo->clear();
    if (!m_options.serialDevice.empty())
    {
        m_comPortCombo->addItem(Local(m_options.serialDevice));
    }
    for (int i = 0; i < m_portList.PortCount(); ++i)
    {
        if (const char* name = m_portList.PortName(i))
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
