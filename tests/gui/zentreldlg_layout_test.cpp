// The window's layout: every caption fits under the running style and font, the template's
// arrangement holds when controls grow, and a larger window gives its room to the log and the
// progress bar. Run once at scale 1 and once with QT_SCALE_FACTOR=1.5.
#include "zentreldlg_support.h"

#include "app/AboutDlg.h"
#include "app/DialogLayout.h"
#include "app/DialogUnits.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <map>

namespace
{
// The template's rectangles in dialog units. A combo box's height there is its open list, so
// only its top edge takes part (height 0).
const std::map<QString, QRect>& TemplateRects()
{
    static const std::map<QString, QRect> rects = {
        {QStringLiteral("IDC_LOAD_HEX"), QRect(273, 11, 60, 14)},
        {QStringLiteral("IDC_PROGRAM"), QRect(209, 29, 58, 14)},
        {QStringLiteral("IDC_VERIFY"), QRect(273, 29, 60, 14)},
        {QStringLiteral("IDC_ERASE"), QRect(339, 11, 60, 14)},
        {QStringLiteral("IDC_RUN_APP"), QRect(339, 29, 60, 14)},
        {QStringLiteral("IDC_PROGRESS"), QRect(209, 66, 192, 8)},
        {QStringLiteral("IDC_CONSOLE"), QRect(209, 77, 192, 106)},
        {QStringLiteral("IDC_COM_PORT"), QRect(23, 35, 54, 0)},
        {QStringLiteral("IDC_BAUD_RATE"), QRect(86, 35, 54, 0)},
        {QStringLiteral("IDC_COMM_GROUP"), QRect(7, 7, 192, 176)},
        {QStringLiteral("IDC_BAUD_LABEL"), QRect(85, 25, 34, 8)},
        {QStringLiteral("IDC_CONNECT"), QRect(339, 46, 60, 14)},
        {QStringLiteral("IDC_ERASE_PROG_VERIFY"), QRect(209, 46, 124, 14)},
        {QStringLiteral("IDC_BOOT_VER"), QRect(209, 11, 58, 14)},
        {QStringLiteral("SerialGroup"), QRect(15, 16, 175, 38)},
        {QStringLiteral("IDC_COM_LABEL"), QRect(23, 26, 30, 8)},
        {QStringLiteral("UsbGroup"), QRect(15, 57, 175, 40)},
        {QStringLiteral("IDC_VID"), QRect(26, 78, 50, 14)},
        {QStringLiteral("IDC_PID"), QRect(85, 78, 53, 14)},
        {QStringLiteral("VidLabel"), QRect(25, 67, 12, 8)},
        {QStringLiteral("PidLabel"), QRect(85, 67, 12, 8)},
        {QStringLiteral("IDC_SERIAL_ENABLE"), QRect(149, 38, 37, 10)},
        {QStringLiteral("IDC_USB_ENABLE"), QRect(149, 83, 37, 10)},
        {QStringLiteral("EthernetGroup"), QRect(15, 102, 176, 66)},
        {QStringLiteral("IDC_IP_ADDRESS"), QRect(25, 123, 113, 15)},
        {QStringLiteral("IpLabel"), QRect(25, 114, 36, 8)},
        {QStringLiteral("IDC_ETH_ENABLE"), QRect(150, 155, 37, 10)},
        {QStringLiteral("IDC_UDP_PORT"), QRect(25, 150, 68, 14)},
        {QStringLiteral("PortLabel"), QRect(25, 140, 30, 8)},
    };
    return rects;
}

// Where every control of the template stands.
std::map<QString, QRect> Geometries(const QWidget& dlg)
{
    std::map<QString, QRect> geometries;
    for (const auto& [name, units] : TemplateRects())
    {
        if (const QWidget* control = dlg.findChild<QWidget*>(name))
            geometries[name] = control->geometry();
    }
    return geometries;
}

// The window has handled every event posted to it so far (layout requests, polish, the window
// system's resize), and handling what that posted moved no control.
bool Settled(const QWidget& dlg)
{
    const std::map<QString, QRect> before = Geometries(dlg);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return Geometries(dlg) == before;
}

int TextAdvance(const QWidget* control, const QString& text)
{
    const QFontMetrics metrics(control->font());
    return qMax(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
}

// The room a caption takes in its control: the text's advance in the control's font plus the
// style's own margins, asked of the style directly. Empty for a control without a caption.
QSize CaptionRoom(const QWidget* control)
{
    QStyle* style = control->style();
    const int textHeight = QFontMetrics(control->font()).height();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
    {
        const auto* push = qobject_cast<const QPushButton*>(button);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (push != nullptr && (push->autoDefault() || push->isDefault()))
        {
            option.features |= QStyleOptionButton::AutoDefaultButton;
        }
        return style->sizeFromContents(push != nullptr ? QStyle::CT_PushButton : QStyle::CT_CheckBox, &option,
                                       QSize(TextAdvance(button, button->text()), textHeight), button);
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(control))
    {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
        {
            widest = qMax(widest, TextAdvance(combo, combo->itemText(i)));
        }
        return style->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(widest, textHeight), combo);
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(control))
    {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        return style->sizeFromContents(QStyle::CT_GroupBox, &option,
                                       QSize(TextAdvance(group, group->title()), textHeight), group);
    }
    if (const auto* label = qobject_cast<const QLabel*>(control);
        label != nullptr && !label->text().isEmpty())
    {
        const QMargins margins = label->contentsMargins();
        return QSize(TextAdvance(label, label->text()) + margins.left() + margins.right() +
                         2 * label->margin(),
                     textHeight + margins.top() + margins.bottom() + 2 * label->margin());
    }
    return QSize();
}

// Every shown control whose caption does not fit, with what it needs and what it has.
QStringList CaptionsCutOff(const QWidget& window)
{
    QStringList cut;
    for (QWidget* control : window.findChildren<QWidget*>())
    {
        if (control->parentWidget() != &window || control->isHidden())
        {
            continue; // parts of a control (a combo's field, the log's viewport) or never shown
        }
        const QSize room = CaptionRoom(control);
        if (!room.isValid())
        {
            continue;
        }
        bool fits = room.width() <= control->width() && room.height() <= control->height() &&
                    window.rect().contains(control->geometry());
        if (const auto* combo = qobject_cast<const QComboBox*>(control);
            combo != nullptr && combo->isEditable())
        {
            // An editable combo shows its text in a field beside the arrow; every item must fit there.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = true;
            option.subControls = QStyle::SC_All;
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i)
            {
                fits = fits && TextAdvance(combo, combo->itemText(i)) <= field.width();
            }
        }
        if (!fits)
        {
            cut << QStringLiteral("%1 needs %2x%3, has %4x%5")
                       .arg(control->objectName().isEmpty()
                                ? QString::fromLatin1(control->metaObject()->className())
                                : control->objectName())
                       .arg(room.width())
                       .arg(room.height())
                       .arg(control->width())
                       .arg(control->height());
        }
    }
    return cut;
}

// Pixel and dialog-unit positions of one axis's edges, for comparing their order.
struct Edge
{
    int units;
    int pixels;
    QString what;
};
} // namespace

class ZentrelLayoutTest : public QObject, private CDialogRig
{
    Q_OBJECT

private:
    QString m_appStyle;
    QFont m_appFont;

    // A point size of 0 keeps the platform font.
    void UsePointSize(int pointSize)
    {
        if (pointSize > 0)
        {
            QFont font = m_appFont;
            font.setPointSize(pointSize);
            QApplication::setFont(font);
        }
    }

private slots:
    void initTestCase()
    {
        m_appStyle = QApplication::style()->name();
        m_appFont = QApplication::font();
        // The scale this run was started for must be the one the window gets.
        const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                 ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                 : 1.0;
        CZentrelDlg& dlg = MakeDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.devicePixelRatioF(), scale);
        Reset();
    }

    void cleanup()
    {
        Reset();
        QApplication::setStyle(m_appStyle);
        QApplication::setFont(m_appFont);
    }

    void captionsFit_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("pointSize"); // 0: the platform's font
        QTest::addColumn<bool>("allLinks");
        for (const QString& style : QStyleFactory::keys())
        {
            for (int pointSize : {0, 13})
            {
                for (bool allLinks : {false, true})
                {
                    QTest::addRow("%s, %s font, %s", qPrintable(style), pointSize == 0 ? "platform" : "13 pt",
                                  allLinks ? "all links" : "USB only")
                        << style << pointSize << allLinks;
                }
            }
        }
    }

    // Every button, label, group box, check box and combo of the window and the About box
    // shows its whole caption.
    void captionsFit()
    {
        QFETCH(QString, style);
        QFETCH(int, pointSize);
        QFETCH(bool, allLinks);
        QVERIFY(QApplication::setStyle(style) != nullptr);
        UsePointSize(pointSize);
        ZentrelOptions options;
        options.allLinks = allLinks;
        options.serialDevice = "/dev/serial/by-id/usb-Tovik_Bootloader_0001-if00";
        CZentrelDlg& dlg = MakeDialog(options);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QStringList windowCut = CaptionsCutOff(dlg);
        QVERIFY2(windowCut.isEmpty(), qPrintable(windowCut.join(QStringLiteral("; "))));

        CAboutDlg about(&dlg);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        const QStringList aboutCut = CaptionsCutOff(about);
        QVERIFY2(aboutCut.isEmpty(), qPrintable(aboutCut.join(QStringLiteral("; "))));
    }

    void arrangementHolds_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("platform font") << 0;
        QTest::newRow("13 pt, controls grow") << 13;
    }

    // However the controls grew, every edge keeps its order against every other edge (so
    // alignment and nesting hold) and no gap is narrower than in the template.
    void arrangementHolds()
    {
        QFETCH(int, pointSize);
        UsePointSize(pointSize);
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTRY_VERIFY(Settled(dlg)); // nothing may move the controls once the window runs
        const CDialogUnits du(dlg.font());
        std::vector<Edge> across = {{0, 0, QStringLiteral("window left")},
                                    {408, dlg.width(), QStringLiteral("window right")}};
        std::vector<Edge> down = {{0, 0, QStringLiteral("window top")},
                                  {190, dlg.height(), QStringLiteral("window bottom")}};
        for (const auto& [name, units] : TemplateRects())
        {
            const QWidget* control = dlg.findChild<QWidget*>(name);
            QVERIFY2(control != nullptr, qPrintable(name));
            const QRect g = control->geometry();
            across.push_back({units.left(), g.left(), name + QStringLiteral(" left")});
            across.push_back(
                {units.left() + units.width(), g.left() + g.width(), name + QStringLiteral(" right")});
            down.push_back({units.top(), g.top(), name + QStringLiteral(" top")});
            if (units.height() > 0)
            {
                down.push_back(
                    {units.top() + units.height(), g.top() + g.height(), name + QStringLiteral(" bottom")});
            }
        }
        auto check = [](const std::vector<Edge>& edges, auto toPixels)
        {
            QStringList broken;
            for (const Edge& a : edges)
            {
                for (const Edge& b : edges)
                {
                    const bool sameOrder = (a.units < b.units) == (a.pixels < b.pixels) &&
                                           (a.units == b.units) == (a.pixels == b.pixels);
                    const bool gapKept =
                        a.units > b.units || b.pixels - a.pixels >= toPixels(b.units) - toPixels(a.units);
                    if (!sameOrder || !gapKept)
                    {
                        broken << a.what + QStringLiteral(" / ") + b.what;
                    }
                }
            }
            return broken;
        };
        const QStringList brokenAcross = check(across, [&du](int u) { return du.X(u); });
        QVERIFY2(brokenAcross.isEmpty(), qPrintable(brokenAcross.join(QStringLiteral("; "))));
        const QStringList brokenDown = check(down, [&du](int u) { return du.Y(u); });
        QVERIFY2(brokenDown.isEmpty(), qPrintable(brokenDown.join(QStringLiteral("; "))));
    }

    // The first size is the laid-out template; a larger window gives the room to the log and
    // the progress bar and moves nothing else; it cannot be made smaller than the first size.
    void roomToRead()
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QSize first = dlg.size();
        const CDialogUnits du(dlg.font());
        QVERIFY(first.width() >= du.X(408) && first.height() >= du.Y(190));
        QCOMPARE(dlg.minimumSize(), first);
        QVERIFY(dlg.maximumWidth() > first.width() && dlg.maximumHeight() > first.height());

        const QRect console = ui.consoleEdit->geometry();
        const QRect progress = ui.progressBar->geometry();
        std::vector<std::pair<QWidget*, QRect>> others;
        for (QWidget* w : {static_cast<QWidget*>(ui.connectButton), static_cast<QWidget*>(ui.runAppButton),
                           static_cast<QWidget*>(ui.vidEdit), static_cast<QWidget*>(ui.usbEnableButton)})
        {
            others.emplace_back(w, w->geometry());
        }
        dlg.resize(first + QSize(150, 90));
        QTRY_COMPARE(dlg.size(), first + QSize(150, 90));
        QCOMPARE(ui.consoleEdit->geometry(), console.adjusted(0, 0, 150, 90));
        QCOMPARE(ui.progressBar->geometry(), progress.adjusted(0, 0, 150, 0));
        for (const auto& [w, g] : others)
        {
            QCOMPARE(w->geometry(), g);
        }
        dlg.resize(first);
        QTRY_COMPARE(ui.consoleEdit->geometry(), console);
        QCOMPARE(ui.progressBar->geometry(), progress);
    }
};

QTEST_MAIN(ZentrelLayoutTest)
#include "zentreldlg_layout_test.moc"
