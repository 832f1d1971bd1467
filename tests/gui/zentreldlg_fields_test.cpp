// The window on its own: defaults, layout, the link check boxes, the fields' exchange, exit
// and About, the log and the progress bar. Every modal box is answered by a fake seam.
#include "zentreldlg_support.h"

#include <QAccessible>
#include <QLabel>
#include <QSet>

#include "common/LogTexts.h"

#include <QMenu>
#include <QScrollBar>

class ZentrelFieldsTest : public QObject, private CDialogRig
{
    Q_OBJECT

private:
    // A window that clicks Connect over USB with the ids typed into the fields.
    CZentrelDlg& ConnectWithIds(const QString& vid, const QString& pid)
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        dlg.show();
        ui.vidEdit->setText(vid);
        ui.pidEdit->setText(pid);
        // The click returns after the connect attempt has run, so callers can look at the boxes
        // and fields without waiting.
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        return dlg;
    }

private slots:
    void cleanup() { Reset(); }

    void defaultsAfterStart()
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Tovik Firmware Loader V1.0"));
        QVERIFY(!dlg.windowIcon().isNull());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QCOMPARE(ui.connectButton->text(), QStringLiteral("Connect"));
        QCOMPARE(ui.vidEdit->text(), QStringLiteral("0x4D8"));
        QCOMPARE(ui.pidEdit->text(), QStringLiteral("0xF7A8"));
        QVERIFY(ui.vidEdit->isEnabled() && ui.pidEdit->isEnabled());
        QVERIFY(ui.usbEnableButton->isChecked());
        QVERIFY(!ui.serialEnableButton->isChecked() && !ui.ethEnableButton->isChecked());
        QCOMPARE(dlg.Logic().SelectedLink(), LINK_USB_HID);
        QCOMPARE(ui.ipAddressCtrl->text(), QStringLiteral("192.168.1.11"));
        QCOMPARE(ui.udpPortEdit->text(), QStringLiteral("6234"));
        QVERIFY(!ui.ipAddressCtrl->isEnabled() && !ui.udpPortEdit->isEnabled());
        QCOMPARE(ui.baudRateCombo->currentText(), QStringLiteral("115200"));
        QCOMPARE(ui.baudRateCombo->count(), 5);
        QCOMPARE(ui.baudRateCombo->itemText(0), QStringLiteral("9600"));
        QVERIFY(!ui.baudRateCombo->isEnabled() && !ui.comPortCombo->isEnabled());
        QVERIFY(dlg.Logic().ConsoleText().empty());
        QVERIFY(!dlg.IsProgressTimerActive());

        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Hidden settings exist but are not shown in the default look.
        QVERIFY(!ui.comPortCombo->isVisible() && !ui.ipAddressCtrl->isVisible());
        QVERIFY(!ui.ethEnableButton->isVisible() && !ui.serialEnableButton->isVisible());
        QVERIFY(ui.vidEdit->isVisible() && ui.usbEnableButton->isVisible());
        QCOMPARE(QApplication::focusWidget(), ui.loadHexButton);
    }

    void layoutFollowsTemplate()
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        // Places and sizes: zentreldlg_layout_test. Tab follows the layout, left to right and top
        // to bottom: the link settings, the buttons row by row, the log (hidden controls skipped).
        const QList<QWidget*> expected = {ui.loadHexButton, ui.eraseButton,        ui.programButton,
                                          ui.verifyButton,  ui.runAppButton,       ui.eraseProgVerifyButton,
                                          ui.connectButton, ui.consoleEdit,        ui.comPortCombo,
                                          ui.baudRateCombo, ui.serialEnableButton, ui.vidEdit,
                                          ui.pidEdit,       ui.usbEnableButton,    ui.ipAddressCtrl,
                                          ui.udpPortEdit,   ui.ethEnableButton,    ui.bootVerButton};
        QList<QWidget*> chain;
        QWidget* w = ui.loadHexButton;
        do
        {
            if (expected.contains(w))
            {
                chain << w;
            }
            w = w->nextInFocusChain();
        } while (w != ui.loadHexButton && chain.size() < expected.size());
        QCOMPARE(chain, expected);
    }

    // What assistive technology reads: every field, box, the log and the bar by a name of its
    // own, each field's label tied to it.
    void accessibleNames()
    {
        CZentrelDlg& dlg = MakeDialogWithAllLinks();
        const CDlgControls ui(dlg);
        const QList<QWidget*> named = {ui.comPortCombo,  ui.baudRateCombo, ui.serialEnableButton,
                                       ui.vidEdit,       ui.pidEdit,       ui.usbEnableButton,
                                       ui.ipAddressCtrl, ui.udpPortEdit,   ui.ethEnableButton,
                                       ui.progressBar,   ui.consoleEdit};
        QSet<QString> names;
        for (QWidget* widget : named)
        {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible != nullptr);
            const QString name = accessible->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty(), qPrintable(widget->objectName()));
            QVERIFY2(!names.contains(name), qPrintable(name));
            names << name;
        }
        QCOMPARE(ui.vidEdit->accessibleName(), QStringLiteral("USB vendor id"));
        for (QLabel* label : dlg.findChildren<QLabel*>())
        {
            QVERIFY2(label->buddy() != nullptr, qPrintable(label->text()));
        }
    }

    void allLinksShowsHiddenGroups()
    {
        ZentrelOptions options;
        options.allLinks = true;
        options.serialDevice = "/dev/pts/explicit";
        CZentrelDlg& dlg = MakeDialog(options);
        const CDlgControls ui(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(ui.comPortCombo->isVisible() && ui.baudRateCombo->isVisible());
        QVERIFY(ui.ipAddressCtrl->isVisible() && ui.udpPortEdit->isVisible());
        QVERIFY(ui.serialEnableButton->isVisible() && ui.ethEnableButton->isVisible());
        QCOMPARE(ui.comPortCombo->itemText(0), QStringLiteral("/dev/pts/explicit"));
        QCOMPARE(ui.comPortCombo->currentIndex(), 0);
        QCOMPARE(ui.comPortCombo->count(), 1 + dlg.Logic().SerialPortCount());
    }

    void linkCheckBoxes_data()
    {
        QTest::addColumn<int>("box"); // 0 serial, 1 USB, 2 Ethernet
        QTest::addColumn<int>("link");
        // The one true value in these three columns marks the field group that the chosen link
        // leaves enabled.
        QTest::addColumn<bool>("serialFields");
        QTest::addColumn<bool>("usbFields");
        QTest::addColumn<bool>("ethFields");
        QTest::newRow("serial") << 0 << int(LINK_SERIAL) << true << false << false;
        QTest::newRow("usb, clicked while set") << 1 << int(LINK_USB_HID) << false << true << false;
        QTest::newRow("ethernet") << 2 << int(LINK_UDP) << false << false << true;
    }

    void linkCheckBoxes()
    {
        QFETCH(int, box);
        QFETCH(int, link);
        QFETCH(bool, serialFields);
        QFETCH(bool, usbFields);
        QFETCH(bool, ethFields);
        CZentrelDlg& dlg = MakeDialogWithAllLinks();
        const CDlgControls ui(dlg);
        dlg.show();
        QCheckBox* boxes[] = {ui.serialEnableButton, ui.usbEnableButton, ui.ethEnableButton};
        // Start from another selection so every row changes something (USB is the default).
        QTest::mouseClick(boxes[(box + 1) % 3], Qt::LeftButton);
        QTest::mouseClick(boxes[box], Qt::LeftButton);
        if (box == 1)
        {
            QTest::mouseClick(boxes[box], Qt::LeftButton); // clicking the set box keeps it set
        }
        QCOMPARE(int(dlg.Logic().SelectedLink()), link);
        for (int i = 0; i < 3; ++i)
        {
            QCOMPARE(boxes[i]->isChecked(), i == box);
        }
        QCOMPARE(ui.comPortCombo->isEnabled(), serialFields);
        QCOMPARE(ui.baudRateCombo->isEnabled(), serialFields);
        QCOMPARE(ui.vidEdit->isEnabled(), usbFields);
        QCOMPARE(ui.pidEdit->isEnabled(), usbFields);
        QCOMPARE(ui.ipAddressCtrl->isEnabled(), ethFields);
        QCOMPARE(ui.udpPortEdit->isEnabled(), ethFields);
        // The exchange members agree: written back into the boxes, they set the same one alone.
        dlg.Logic().UpdateData(false);
        for (int i = 0; i < 3; ++i)
        {
            QCOMPARE(boxes[i]->isChecked(), i == box);
        }
    }

    void exitConfirmation_data()
    {
        QTest::addColumn<bool>("useEscape");
        QTest::addColumn<bool>("answerYes");
        QTest::newRow("Esc, No") << true << false;
        QTest::newRow("Esc, Yes") << true << true;
        QTest::newRow("close box, No") << false << false;
        QTest::newRow("close box, Yes") << false << true;
    }

    void exitConfirmation()
    {
        QFETCH(bool, useEscape);
        QFETCH(bool, answerYes);
        CZentrelDlg& dlg = MakeDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Set before the key or the close, because the question is asked and answered inside that
        // call.
        m_seam->answer = answerYes;
        if (useEscape)
        {
            QTest::keyClick(&dlg, Qt::Key_Escape);
        }
        else
        {
            dlg.close();
        }
        // The seam joins title and question with a bar. Comparing the whole list also shows that
        // the question came exactly once.
        QCOMPARE(m_seam->asked, QStringList{QStringLiteral("Exit|Confirm Exit?")});
        QCOMPARE(dlg.isVisible(), !answerYes);
        if (answerYes)
        {
            // Leaving by Esc and by the close box both count as Rejected.
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }
    }

    // Enter in a field is no way to end the program without asking.
    void enterNeverClosesSilently()
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The casts give the elements of the braced list one common type, without which the loop
        // would not compile.
        for (QWidget* field : {static_cast<QWidget*>(ui.vidEdit), static_cast<QWidget*>(ui.pidEdit),
                               static_cast<QWidget*>(ui.consoleEdit)})
        {
            field->setFocus();
            // Return and the keypad's Enter are different keys to Qt, so both are pressed.
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter);
        }
        QVERIFY(dlg.isVisible());
        QVERIFY(m_seam->asked.isEmpty());
        // A direct accept() has to ask first as well. The seam's answer is left at its starting
        // value, and the window stays open.
        dlg.accept();
        QCOMPARE(m_seam->asked.size(), 1);
        QVERIFY(dlg.isVisible());
        // Enter on a focused push button still presses it.
        ui.loadHexButton->setFocus();
        QTest::keyClick(ui.loadHexButton, Qt::Key_Return);
        // The recorded filter proves that the file choice was reached. No file name was given to
        // the seam, so the load is logged as failed.
        QCOMPARE(m_seam->filters, QStringList{QStringLiteral("Hex File (*.hex)")});
        QCOMPARE(LogLines(dlg), QStringList{QString::fromLatin1(LogText::HexLoadFailed)});
    }

    void aboutFromF1AndContextMenu()
    {
        CZentrelDlg& dlg = MakeDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::keyClick(&dlg, Qt::Key_F1);
        QCOMPARE(m_seam->aboutRuns, 1);
        std::unique_ptr<QMenu> menu(dlg.CreateSystemMenu(&dlg));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("&About ..."));
        menu->actions().first()->trigger();
        QCOMPARE(m_seam->aboutRuns, 2);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    void udpPortThatIsNotANumber()
    {
        CZentrelDlg& dlg = MakeDialogWithAllLinks();
        const CDlgControls ui(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(ui.ethEnableButton, Qt::LeftButton);
        ui.vidEdit->setText(QStringLiteral("0x1234"));
        ui.ipAddressCtrl->setText(QStringLiteral("10.1.2.3"));
        ui.udpPortEdit->setText(QStringLiteral("12x"));
        QVERIFY(!dlg.Logic().UpdateData(true));
        QCOMPARE(m_seam->shown.size(), size_t{1});
        QCOMPARE(m_seam->shown[0].text, QStringLiteral("Enter a positive integer."));
        QCOMPARE(QApplication::focusWidget(), ui.udpPortEdit);
        // Written back into the fields, the members show what the stopped exchange kept and read.
        dlg.Logic().UpdateData(false);
        QCOMPARE(ui.udpPortEdit->text(), QStringLiteral("6234"));       // keeps its value
        QCOMPARE(ui.ipAddressCtrl->text(), QStringLiteral("10.1.2.3")); // earlier steps were read
        QCOMPARE(ui.vidEdit->text(), QStringLiteral("0x1234"));
        ui.udpPortEdit->setText(QStringLiteral("70000"));
        QVERIFY(dlg.Logic().UpdateData(true));
        dlg.Logic().UpdateData(false);
        QCOMPARE(ui.udpPortEdit->text(), QStringLiteral("70000")); // sent as its low 16 bits, 4464
    }

    // The USB link finds no device here: the link's own box, the ids rewritten, nothing else.
    void usbConnectWithoutDevice_data()
    {
        // The first two columns are typed into the fields. The last two are what the fields show
        // after Connect: a 0x prefix, upper case digits and no leading zeros.
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("shownVid");
        QTest::addColumn<QString>("shownPid");
        QTest::newRow("defaults") << "0x4D8"
                                  << "0xF7A8"
                                  << "0x4D8"
                                  << "0xF7A8";
        QTest::newRow("lower case, no prefix") << "4d8"
                                               << "f7a8"
                                               << "0x4D8"
                                               << "0xF7A8";
        QTest::newRow("leading zeros, blanks") << "0x04D8"
                                               << "  0X00f7a8"
                                               << "0x4D8"
                                               << "0xF7A8";
    }

    void usbConnectWithoutDevice()
    {
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        QFETCH(QString, shownVid);
        QFETCH(QString, shownPid);
        CZentrelDlg& dlg = ConnectWithIds(vid, pid);
        const CDlgControls ui(dlg);
        QCOMPARE(ui.vidEdit->text(), shownVid);
        QCOMPARE(ui.pidEdit->text(), shownPid);
        QCOMPARE(m_seam->shown.size(), size_t{1});
        QCOMPARE(m_seam->shown[0].text,
                 QStringLiteral("USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found"));
        QCOMPARE(m_seam->shown[0].caption, QStringLiteral("Error"));
        QCOMPARE(m_seam->shown[0].icon, QMessageBox::Critical);
        QVERIFY(!m_seam->shown[0].owned);
        QVERIFY(dlg.Logic().ConsoleText().empty());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QVERIFY(!dlg.Logic().IsWorkerRunning());
        QVERIFY(!dlg.IsProgressTimerActive());
    }

    void idThatIsNotHexadecimal_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("message");
        QTest::newRow("vid") << "zz"
                             << "0xF7A8"
                             << "VID is not a hexadecimal number";
        QTest::newRow("empty pid") << "0x4D8"
                                   << ""
                                   << "PID is not a hexadecimal number";
        // An empty message marks the row that is not refused and sends it into the first branch of
        // the test.
        QTest::newRow("bare prefix") << "0x"
                                     << "0xF7A8"
                                     << "";
    }

    void idThatIsNotHexadecimal()
    {
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        QFETCH(QString, message);
        CZentrelDlg& dlg = ConnectWithIds(vid, pid);
        const CDlgControls ui(dlg);
        if (message.isEmpty())
        {
            // "0x" scans as the number 0, as a "%X" scan reads it: no refusal, the link is asked.
            QCOMPARE(ui.vidEdit->text(), QStringLiteral("0x0"));
            QCOMPARE(m_seam->shown.size(), size_t{1});
            QVERIFY(m_seam->shown[0].text.startsWith(QStringLiteral("USB Device with VID= 0x0 ")));
            return;
        }
        QCOMPARE(m_seam->shown.size(), size_t{1}); // ours, and no attempt to open the link
        QCOMPARE(m_seam->shown[0].text, message);
        QCOMPARE(m_seam->shown[0].icon, QMessageBox::Critical);
        QCOMPARE(ui.vidEdit->text(), vid); // nothing rewritten
        QCOMPARE(ui.pidEdit->text(), pid);
        QVERIFY(dlg.Logic().ConsoleText().empty());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    // Appending to the log leaves what the operator typed in the fields alone.
    void logDoesNotOverwriteTypedIds()
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        ui.vidEdit->setText(QStringLiteral("0x1234"));
        ui.pidEdit->setText(QStringLiteral("abcd"));
        dlg.Logic().AppendLog("entry");
        dlg.Logic().ClearLog();
        dlg.Logic().AppendLog("another");
        QCOMPARE(ui.vidEdit->text(), QStringLiteral("0x1234"));
        QCOMPARE(ui.pidEdit->text(), QStringLiteral("abcd"));
        QCOMPARE(dlg.Logic().ConsoleText(), std::string("another\n"));
    }

    // The log view follows new entries however long the log grows (past 32767 characters too).
    void logFollowsNewestLine()
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        for (int i = 0; i < 3000; ++i)
        {
            dlg.Logic().AppendLog("line " + std::to_string(i) +
                                  " of a long log that passes 32767 characters");
        }
        dlg.Logic().AppendLog(LogText::RunIssued);
        QVERIFY(dlg.Logic().ConsoleText().size() > 100000);
        QTest::qWait(0);
        QScrollBar* bar = ui.consoleEdit->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(ui.consoleEdit->textCursor().position(), ui.consoleEdit->document()->characterCount() - 1);
        const QStringList lines = LogLines(dlg);
        QCOMPARE(lines.size(), 3002);
        QCOMPARE(lines[2999], QStringLiteral("line 2999 of a long log that passes 32767 characters"));
        QCOMPARE(lines[3000], QString()); // the line feed that opens the entry becomes CR LF
        QCOMPARE(lines[3001], QStringLiteral("Command issued to run application"));
        QVERIFY(ui.consoleEdit->toPlainText().endsWith(
            QStringLiteral("\n\nCommand issued to run application\n")));
    }

    void progressBarScaling_data()
    {
        QTest::addColumn<uint>("done");
        QTest::addColumn<uint>("total");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        // Totals up to 65535 are used as the bar's maximum unchanged, so the value is simply the
        // count done.
        QTest::newRow("attempts") << 1u << 3u << 1 << 3;
        QTest::newRow("lines within range") << 65535u << 65535u << 65535 << 65535;
        // Above 65535 the maximum stays at 65535 and the value is scaled: 70000 * 65535 / 140000
        // is 32767.5, cut to 32767. The product, 4587450000, exceeds 32 bits, so multiplying in
        // uint32_t would give a wrong value.
        QTest::newRow("more than 65535 lines, half") << 70000u << 140000u << 32767 << 65535;
        // A finished job must fill the bar exactly, also when the total is no multiple of 65535.
        QTest::newRow("more than 65535 lines, full") << 140001u << 140001u << 65535 << 65535;
        // 65535 / 100000 is less than 1 and is cut to 0.
        QTest::newRow("more than 65535 lines, start") << 1u << 100000u << 0 << 65535;
        // The maximum is 1 and not 0, because a QProgressBar with the range 0 to 0 shows a busy
        // animation in place of an empty bar.
        QTest::newRow("nothing to count") << 0u << 0u << 0 << 1;
    }

    void progressBarScaling()
    {
        QFETCH(uint, done);
        QFETCH(uint, total);
        QFETCH(int, value);
        QFETCH(int, maximum);
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        dlg.Logic().SetProgress(done, total);
        QCOMPARE(ui.progressBar->minimum(), 0);
        QCOMPARE(ui.progressBar->maximum(), maximum);
        QCOMPARE(ui.progressBar->value(), value);
    }
};

QTEST_MAIN(ZentrelFieldsTest)
#include "zentreldlg_fields_test.moc"
