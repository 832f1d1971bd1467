// The window's controls in template order, their places, the order Tab visits them in, their
// names for assistive technology, and the About menu.
#include "app/ZentrelDlg.h"

#include "app/DialogFields.h"
#include "app/DialogLayout.h"
#include "app/DialogUnits.h"
#include "dialog/ControlNames.h"
#include "dialog/DialogTemplate.h"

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
constexpr QSize TEMPLATE_SIZE(TEMPLATE_WIDTH, TEMPLATE_HEIGHT); // dialog units
// The template gives a combo box the height of its open list; the closed field is laid out
// as tall as the edit fields beside it.
constexpr int COMBO_FIELD_HEIGHT = 14;

// The widgets' object names: the identifier's, but for the frames and labels the template leaves
// unnamed.
const char* ObjectName(int id)
{
    switch (id)
    {
    case 0:
        return "UsbGroup";
    case IDC_SERIAL_GROUP:
        return "SerialGroup";
    case IDC_ETH_GROUP:
        return "EthernetGroup";
    case IDC_VID_LABEL:
        return "VidLabel";
    case IDC_PID_LABEL:
        return "PidLabel";
    case IDC_IP_LABEL:
        return "IpLabel";
    case IDC_PORT_LABEL:
        return "PortLabel";
    default:
        return ControlIdName(id);
    }
}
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
    auto check = [&](const char* name, int id, const char* text, QRect rect)
    {
        auto* c = new QCheckBox(QString::fromLatin1(text), this);
        c->setObjectName(QString::fromLatin1(name));
        place(c, id, rect);
        return c;
    };

    // Template order (the stacking order); Tab follows the layout, below.
    for (const TemplateControl& control : kMainTemplate)
    {
        const char* name = ObjectName(control.id);
        const QRect rect(control.x, control.y, control.width, control.height);
        switch (control.kind)
        {
        case ControlKind::Button:
        {
            QPushButton* b = button(name, control.id, control.caption, rect);
            if (control.id == IDC_LOAD_HEX)
            {
                m_loadHexButton = b;
            }
            break;
        }
        case ControlKind::Edit:
            edit(name, control.id, rect);
            break;
        case ControlKind::IpAddress:
        {
            QLineEdit* ipAddress = edit(name, control.id, rect);
            ipAddress->setValidator(new CIpValidator(ipAddress));
            break;
        }
        case ControlKind::Combo:
            combo(name, control.id, rect);
            break;
        case ControlKind::Check:
            check(name, control.id, control.caption, rect);
            break;
        case ControlKind::Group:
            group(name, control.id, control.caption, rect);
            break;
        case ControlKind::Label:
            label(name, control.id, control.caption, rect);
            break;
        case ControlKind::Progress:
            m_progressBar = new QProgressBar(this);
            m_progressBar->setObjectName(QString::fromLatin1(name));
            place(m_progressBar, control.id, rect);
            m_progressBar->setTextVisible(false);
            m_progressBar->setRange(0, 100);
            m_progressBar->setValue(0);
            break;
        case ControlKind::Log:
            m_consoleEdit = new QPlainTextEdit(this);
            m_consoleEdit->setObjectName(QString::fromLatin1(name));
            place(m_consoleEdit, control.id, rect);
            m_consoleEdit->setReadOnly(true);
            m_consoleEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            m_consoleEdit->setTabChangesFocus(true);
            m_consoleEdit->setFocusPolicy(Qt::StrongFocus);
            m_consoleEdit->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
            break;
        }
    }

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

// Has to run after CreateControls() and after the combo boxes have their items, because the layout
// measures the longest item of each shown one. The sizes stored here are the base from which
// resizeEvent() works.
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
    // The m_first values are set before this because a change of size leads to resizeEvent(),
    // which reads them.
    resize(m_firstSize);
}

void CZentrelDlg::resizeEvent(QResizeEvent* event)
{
    // Computed from the first size each time, not from the last event, so repeated resizing adds
    // up no error. A window 30 pixels wider and 20 taller than at first makes the bar 30 wider,
    // and the log 30 wider and 20 taller. Below the first size both keep their first geometry.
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
