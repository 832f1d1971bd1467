// The window's controls in template order, their places, the order Tab visits them in, their
// names for assistive technology, and the About menu.
#include "app/ZentrelDlg.h"

#include "app/DialogFields.h"
#include "app/DialogLayout.h"
#include "app/DialogUnits.h"
#include "dialog/ControlNames.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <iterator>
#include <utility>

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
    m_controls.clear();
    // A control the logic names (0: none) at its template rectangle.
    auto place = [this](QWidget* control, int id, QRect units)
    {
        m_template.push_back({control, units});
        if (id != 0)
        {
            m_controls[id] = control;
        }
    };
    auto button = [&](const char* name, int id, const char* text, QRect rect)
    {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        place(b, id, rect);
        b->setAutoDefault(false); // Enter is handled in keyPressEvent
        return b;
    };
    auto label = [&](const char* name, int id, const char* text, QRect rect)
    {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        place(l, id, rect);
        return l;
    };
    auto group = [&](const char* name, int id, const char* text, QRect rect)
    {
        auto* g = new QGroupBox(QString::fromLatin1(text), this);
        g->setObjectName(QString::fromLatin1(name));
        place(g, id, rect);
        g->setFocusPolicy(Qt::NoFocus);
        g->lower(); // group frames stay behind the controls they surround
        return g;
    };
    auto combo = [&](const char* name, int id, QRect rect)
    {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(qMax(1, du.Y(rect.height()) / qMax(1, du.BaseHeight())));
        place(c, id, QRect(rect.x(), rect.y(), rect.width(), COMBO_FIELD_HEIGHT));
        return c;
    };
    auto edit = [&](const char* name, int id, QRect rect)
    {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        place(e, id, rect);
        return e;
    };
    auto check = [&](const char* name, int id, QRect rect)
    {
        auto* c = new QCheckBox(QStringLiteral("Enable"), this);
        c->setObjectName(QString::fromLatin1(name));
        place(c, id, rect);
        return c;
    };

    // Template order (the stacking order); Tab follows the layout, below.
    m_loadHexButton = button("IDC_LOAD_HEX", IDC_LOAD_HEX, "Load Hex File", QRect(273, 11, 60, 14));
    button("IDC_PROGRAM", IDC_PROGRAM, "Program", QRect(209, 29, 58, 14));
    button("IDC_VERIFY", IDC_VERIFY, "Verify", QRect(273, 29, 60, 14));
    button("IDC_ERASE", IDC_ERASE, "Erase", QRect(339, 11, 60, 14));
    button("IDC_RUN_APP", IDC_RUN_APP, "Run Application", QRect(339, 29, 60, 14));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("IDC_PROGRESS"));
    place(m_progressBar, IDC_PROGRESS, QRect(209, 66, 192, 8));
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);

    m_consoleEdit = new QPlainTextEdit(this);
    m_consoleEdit->setObjectName(QStringLiteral("IDC_CONSOLE"));
    place(m_consoleEdit, IDC_CONSOLE, QRect(209, 77, 192, 106));
    m_consoleEdit->setReadOnly(true);
    m_consoleEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_consoleEdit->setTabChangesFocus(true);
    m_consoleEdit->setFocusPolicy(Qt::StrongFocus);
    m_consoleEdit->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);

    combo("IDC_COM_PORT", IDC_COM_PORT, QRect(23, 35, 54, 59));
    combo("IDC_BAUD_RATE", IDC_BAUD_RATE, QRect(86, 35, 54, 59));
    group("IDC_COMM_GROUP", IDC_COMM_GROUP, "Communication Settings", QRect(7, 7, 192, 176));
    label("IDC_BAUD_LABEL", IDC_BAUD_LABEL, "Baud Rate", QRect(85, 25, 34, 8));
    button("IDC_CONNECT", IDC_CONNECT, "Connect", QRect(339, 46, 60, 14));
    button("IDC_ERASE_PROG_VERIFY", IDC_ERASE_PROG_VERIFY, "Erase-Program-Verify", QRect(209, 46, 124, 14));
    button("IDC_BOOT_VER", IDC_BOOT_VER, "Bootloader Ver", QRect(209, 11, 58, 14));
    group("SerialGroup", IDC_SERIAL_GROUP, "Serial Port", QRect(15, 16, 175, 38));
    label("IDC_COM_LABEL", IDC_COM_LABEL, "Com Port", QRect(23, 26, 30, 8));
    group("UsbGroup", 0, "USB", QRect(15, 57, 175, 40));
    edit("IDC_VID", IDC_VID, QRect(26, 78, 50, 14));
    edit("IDC_PID", IDC_PID, QRect(85, 78, 53, 14));
    label("VidLabel", IDC_VID_LABEL, "VID", QRect(25, 67, 12, 8));
    label("PidLabel", IDC_PID_LABEL, "PID", QRect(85, 67, 12, 8));
    check("IDC_SERIAL_ENABLE", IDC_SERIAL_ENABLE, QRect(149, 38, 37, 10));
    check("IDC_USB_ENABLE", IDC_USB_ENABLE, QRect(149, 83, 37, 10));
    group("EthernetGroup", IDC_ETH_GROUP, "Ethernet", QRect(15, 102, 176, 66));
    QLineEdit* ipAddress = edit("IDC_IP_ADDRESS", IDC_IP_ADDRESS, QRect(25, 123, 113, 15));
    ipAddress->setValidator(new CIpValidator(ipAddress));
    label("IpLabel", IDC_IP_LABEL, "IP Address", QRect(25, 114, 36, 8));
    check("IDC_ETH_ENABLE", IDC_ETH_ENABLE, QRect(150, 155, 37, 10));
    edit("IDC_UDP_PORT", IDC_UDP_PORT, QRect(25, 150, 68, 14));
    label("PortLabel", IDC_PORT_LABEL, "UDP Port", QRect(25, 140, 30, 8));

    NameControlsAndTabOrder();

    m_hiddenControls.clear();
    for (const int id : ALL_LINKS_CONTROLS)
    {
        m_hiddenControls << m_controls.at(id);
    }

    // Each button and link box passes its clicks on by its identifier.
    for (const auto& [id, control] : m_controls)
    {
        if (auto* clickable = qobject_cast<QAbstractButton*>(control))
        {
            connect(clickable, &QAbstractButton::clicked, this, [this, id = id] { m_logic.OnCommand(id); });
        }
    }
}

void CZentrelDlg::NameControlsAndTabOrder()
{
    for (const auto& [id, name] : kControlNames)
    {
        m_controls.at(id)->setAccessibleName(QString::fromLatin1(name));
    }
    // Each label moves the focus to its field on its mnemonic and tells what the field is.
    for (const auto& [label, field] : kFieldLabels)
    {
        qobject_cast<QLabel*>(m_controls.at(label))->setBuddy(m_controls.at(field));
    }
    for (size_t i = 1; i < std::size(kTabOrder); ++i)
    {
        setTabOrder(m_controls.at(kTabOrder[i - 1]), m_controls.at(kTabOrder[i]));
    }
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

QMenu* CZentrelDlg::CreateSystemMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* about = menu->addAction(QStringLiteral("&About ..."));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, [this] { m_logic.OnAbout(); });
    return menu;
}
