// The About box: its texts, its proportions and OK.
#include "app/AboutDlg.h"
#include "app/DialogUnits.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

// Builds the About box without showing it to compare title, labels and geometry with the
// template's dialog units, then shows a fresh one for each way of closing it. The units are
// converted with the box's own font, so the expected pixels follow whatever font the machine
// supplies.
class AboutDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void textsAndLayout()
    {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Tovik Firmware Loader"));
        QStringList shown;
        for (QLabel* label : about.findChildren<QLabel*>())
        {
            // Labels without text are skipped, so the list holds just the captions, in the order
            // findChildren returns them.
            if (!label->text().isEmpty())
            {
                shown << label->text();
            }
        }
        QCOMPARE(shown, (QStringList{QStringLiteral("Tovik Firmware Loader Version 1.0"),
                                     QString::fromLatin1(CAboutDlg::SecondLine)}));
        // The template's size and places, moved and grown only where a caption needs more room
        // (zentreldlg_layout_test checks the captions).
        const CDialogUnits du(about.font());
        QVERIFY(about.width() >= du.X(235) && about.height() >= du.Y(55));
        // Equal minimum and maximum sizes mean that the box cannot be resized.
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QPushButton* ok = about.findChild<QPushButton*>(QStringLiteral("IDOK"));
        QVERIFY(ok != nullptr);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->isDefault());
        // The width is the difference of two converted edges, because converting 50 units directly
        // may round to another pixel count.
        QVERIFY(ok->x() >= du.X(178) && ok->width() >= du.X(228) - du.X(178));
        QCOMPARE(ok->y(), du.Y(7));
        QCOMPARE(ok->height(), du.Y(23) - du.Y(7));
    }

    void okAndEscapeClose_data()
    {
        QTest::addColumn<bool>("useOk");
        QTest::newRow("OK") << true;
        QTest::newRow("Esc") << false;
    }
    void okAndEscapeClose()
    {
        QFETCH(bool, useOk);
        CAboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        if (useOk)
        {
            QTest::mouseClick(about.findChild<QPushButton*>(QStringLiteral("IDOK")), Qt::LeftButton);
        }
        else
        {
            QTest::keyClick(&about, Qt::Key_Escape);
        }
        // Click and key are delivered synchronously, so no wait is needed before this check.
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(useOk ? QDialog::Accepted : QDialog::Rejected));
    }
};

QTEST_MAIN(AboutDlgTest)
#include "aboutdlg_test.moc"
