// The main window driven through its real widgets, against the simulated bootloader over
// UDP loopback (and a pseudo-terminal), with every modal box answered by a fake seam.
#include "app/DialogUnits.h"
#include "app/ModalSeam.h"
#include "app/ZentrelDlg.h"
#include "harness/HexWriter.h"
#include "protocol/Commands.h"
#include "common/LogTexts.h"
#include "harness/SimProcess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <fstream>
#include <thread>
#include <memory>
#include <vector>

namespace
{
// Drives a real main window by mouse clicks, key presses and direct calls to its handlers, then
// compares its buttons, fields, log text and connection state with what is expected. A test builds
// the window through MakeDialog, which hands it a fake seam that records modal boxes and supplies
// their answers. Tests that need a device start a simulator process and point the window's
// Ethernet or serial link at it, while others feed answers straight into the window. Queued
// answers reach the window when the event loop runs, so such tests wait with the QTRY macros or
// qWait before reading the result. The window, seam, simulator and temporary files are held by the
// test object and released in cleanup(), so the next test starts from nothing.
struct ShownBox
{
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    // True when the window passed a parent widget for the box. The pointer itself is not kept, so
    // a record stays valid after the window is gone.
    bool owned;
};

// Stands in for the modal boxes, which would otherwise block a test until somebody answered them.
// Each call returns at once with a value the test set beforehand and leaves a record, so a test
// can check both what was asked and how often.
class CFakeSeam : public CModalSeam
{
public:
    bool Ask(QWidget*, const QString& text, const QString& caption) override
    {
        // Caption and text are joined into one string, so a single comparison covers both: the
        // exit question is recorded as "Exit|Confirm Exit?".
        asked << caption + QLatin1Char('|') + text;
        return answer;
    }
    void Show(QWidget* owner, const QString& text, const QString& caption, QMessageBox::Icon icon) override
    {
        shown.push_back({text, caption, icon, owner != nullptr});
    }
    QString GetOpenFileName(QWidget*, const QString& filter) override
    {
        filters << filter;
        return nextFile;
    }
    void RunAbout(QWidget*) override { ++aboutRuns; }

    // The default is a refusal, so a test that sets nothing sees the window stay open after an
    // exit question.
    bool answer = false;
    QStringList asked;
    std::vector<ShownBox> shown;
    QStringList filters;
    // The path the next file choice returns. Left empty it plays the part of a cancelled file box,
    // which the window logs as a failed load. It is not consumed by a call, so it stays in force
    // until a test changes it.
    QString nextFile;
    int aboutRuns = 0;
};

// The enabled buttons, in the order of the saved-buttons bits.
QString EnabledButtons(const CZentrelDlg& dlg)
{
    // The order of this table matters to the readers of the result: the names come out in table
    // order whatever order the buttons were enabled in, and position n stands for bit n of the
    // saved buttons. Run Application is at position 4, bit 0x10, so all eight without it are 0xFF
    // - 0x10 = 0xEF, the value a later test expects from SavedButtons().
    const std::pair<QPushButton*, const char*> buttons[] = {
        {dlg.m_programButton, "Program"},   {dlg.m_loadHexButton, "LoadHex"},
        {dlg.m_eraseButton, "Erase"},       {dlg.m_verifyButton, "Verify"},
        {dlg.m_runAppButton, "RunApp"},     {dlg.m_connectButton, "Connect"},
        {dlg.m_eraseProgVerifyButton, "EPV"}, {dlg.m_bootVerButton, "BootVer"},
    };
    QStringList on;
    for (const auto& [button, name] : buttons)
    {
        if (button->isEnabled())
        {
            on << QString::fromLatin1(name);
        }
    }
    return on.join(QLatin1Char(' '));
}
// What EnabledButtons() returns when nothing is disabled. It has to list the same names in the
// same order as the table there, or comparisons with it fail.
const QString kAllEight = QStringLiteral("Program LoadHex Erase Verify RunApp Connect EPV BootVer");

// Splits the log text into its lines. Blank lines inside the log are kept, because the entry for
// the run command opens with one: "a", CR LF, CR LF, "b", CR LF gives the three lines "a", "" and
// "b".
QStringList LogLines(const CZentrelDlg& dlg)
{
    QString text = QString::fromLocal8Bit(dlg.ConsoleText().c_str());
    // The CR LF that closes the last entry is cut off first; otherwise the split would add an
    // empty line at the end and every count of lines would be one too high.
    if (text.endsWith(QStringLiteral("\r\n")))
    {
        text.chop(2);
    }
    // Splitting an empty string gives a list with one empty string, so an empty log is answered
    // with an empty list instead, and its size is 0.
    return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

// A firmware file of `bytes` pseudo-random bytes at the start of program flash.
std::string WriteFirmwareFile(size_t bytes)
{
    std::vector<uint8_t> data(bytes);
    // A fixed seed makes the content the same on each run, so a failure can be repeated.
    uint32_t x = 12345;
    for (uint8_t& b : data)
    {
        // The arithmetic is unsigned, so it wraps modulo 2^32 by definition. The byte is taken
        // from bits 16 to 23, as the low bits of such a generator repeat after short periods. From
        // the seed 12345 the first step gives 3554416254, and its bits 16 to 23 are 220.
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    const std::string path = MakeTempPath("gui-firmware") + ".hex";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned. Binary mode keeps the line ends as the writer
    // made them.
    std::ofstream(path, std::ios::binary) << WriteIntelHex(data.data(), data.size(), 0x1D000000);
    return path;
}

// Makes an answer as if it had come from the device, so that a test can call OnLoaderResponse()
// without a link. The data length is 2 for each code; for a version answer the two bytes are the
// numbers before and after the dot, so 200 and 129 show as "200.129".
LoaderResponse Answer(uint8_t code, uint8_t b0 = 0, uint8_t b1 = 0)
{
    LoaderResponse r;
    r.code = code;
    r.dataLength = 2;
    r.data[0] = b0;
    r.data[1] = b1;
    return r;
}
} // namespace

// Qt Test calls the private slots by itself, one after another, and calls cleanup() after each of
// them, and after each row of a slot that has a matching _data slot. Helpers therefore stand
// outside the slots section, where they are not run as tests.
class ZentrelDlgTest : public QObject
{
    Q_OBJECT

private:
    // Declared before the window because members are destroyed in reverse order: the window uses
    // the seam by reference, so the seam has to outlive it even where cleanup() has not run.
    std::unique_ptr<CFakeSeam> m_seam;
    std::unique_ptr<CZentrelDlg> m_dlg;
    std::unique_ptr<CSimProcess> m_sim;
    // Paths of the files a test has written. A test that creates a file without TempFirmware() has
    // to add its path here for cleanup() to delete it.
    std::vector<std::string> m_tempFiles;
    // (event, enabled buttons) after each step of a run.
    QStringList m_trace;

    // Creates the seam first, since the window's constructor needs it, and then the window, which
    // is not shown yet. The returned reference is valid until cleanup() or another call. A test
    // that wants other answers from the seam sets them through m_seam after this call.
    CZentrelDlg& MakeDialog(const ZentrelOptions& options = {})
    {
        m_seam = std::make_unique<CFakeSeam>();
        m_dlg = std::make_unique<CZentrelDlg>(*m_seam, options);
        return *m_dlg;
    }

    std::string TempFirmware(size_t bytes)
    {
        m_tempFiles.push_back(WriteFirmwareFile(bytes));
        return m_tempFiles.back();
    }

    // Starts the simulator on a free loopback port and points the dialog's Ethernet link at it.
    void UseSimulatorOverUdp(CZentrelDlg& dlg, const std::vector<std::string>& extraArgs = {})
    {
        // Port 0 lets the system choose a free port, so tests do not collide with other programs;
        // the chosen number is read back from UdpPort() below. The extra arguments follow the
        // fixed ones.
        std::vector<std::string> args = {"--udp", "127.0.0.1:0", "--quiet"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        m_sim = std::make_unique<CSimProcess>();
        QVERIFY(m_sim->Start(args));
        QVERIFY(m_sim->UdpPort() != 0);
        // The window must have been built with allLinks, because the Ethernet check box is hidden
        // in the default look and the next step clicks it as a user would.
        dlg.show();
        QTest::mouseClick(dlg.m_ethEnableButton, Qt::LeftButton);
        QCOMPARE(dlg.SelectedLink(), LINK_UDP);
        // The click has to come before the texts are set: selecting Ethernet is what enables these
        // fields, and this check makes sure the selection took effect before the simulator's
        // address goes in.
        QVERIFY(dlg.m_ipAddressCtrl->isEnabled());
        dlg.m_ipAddressCtrl->setText(QStringLiteral("127.0.0.1"));
        dlg.m_udpPortEdit->setText(QString::number(m_sim->UdpPort()));
    }

    // From this call on, m_trace gains one entry per notification the window has handled, made of
    // the newest log line and the buttons enabled at that moment. That shows intermediate states a
    // check after the run would miss, such as buttons switched on too early between erase and
    // program.
    void TraceNotifications(CZentrelDlg& dlg)
    {
        m_trace.clear();
        dlg.m_afterNotificationHook = [this, &dlg] {
            // value() gives an empty string for an index outside the list, so a notification that
            // arrives while the log is empty, with index -1, is traced without a crash.
            m_trace << LogLines(dlg).value(LogLines(dlg).size() - 1) + QStringLiteral(" => ") + EnabledButtons(dlg);
        };
    }

private slots:
    // The order matters. The window goes first, while the simulator it may be linked to and the
    // seam it refers to still exist; then the simulator process ends, and the seam goes last.
    // Resetting an empty pointer does nothing, so tests that started no simulator need no special
    // case. This also runs after a failed check.
    void cleanup()
    {
        m_dlg.reset();
        m_sim.reset();
        m_seam.reset();
        for (const std::string& path : m_tempFiles)
        {
            std::remove(path.c_str());
        }
        m_tempFiles.clear();
    }

    // Pins the state of a fresh window. Enabled and checked states can be read before the window
    // is shown, but isVisible() is false for every child of a hidden window, so the visibility
    // checks wait until show() has taken effect.
    void defaultsAfterStart()
    {
        CZentrelDlg& dlg = MakeDialog();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Tovik Firmware Loader V1.0"));
        QVERIFY(!dlg.windowIcon().isNull());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QCOMPARE(dlg.m_connectButton->text(), QStringLiteral("Connect"));
        QCOMPARE(dlg.m_vidEdit->text(), QStringLiteral("0x4D8"));
        QCOMPARE(dlg.m_pidEdit->text(), QStringLiteral("0xF7A8"));
        QVERIFY(dlg.m_vidEdit->isEnabled() && dlg.m_pidEdit->isEnabled());
        QVERIFY(dlg.m_usbEnableButton->isChecked());
        QVERIFY(!dlg.m_serialEnableButton->isChecked() && !dlg.m_ethEnableButton->isChecked());
        QCOMPARE(dlg.SelectedLink(), LINK_USB_HID);
        QCOMPARE(dlg.m_ipAddressCtrl->text(), QStringLiteral("192.168.1.11"));
        QCOMPARE(dlg.m_udpPortEdit->text(), QStringLiteral("6234"));
        QVERIFY(!dlg.m_ipAddressCtrl->isEnabled() && !dlg.m_udpPortEdit->isEnabled());
        QCOMPARE(dlg.m_baudRateCombo->currentText(), QStringLiteral("115200"));
        QCOMPARE(dlg.m_baudRateCombo->count(), 5);
        QCOMPARE(dlg.m_baudRateCombo->itemText(0), QStringLiteral("9600"));
        QVERIFY(!dlg.m_baudRateCombo->isEnabled() && !dlg.m_comPortCombo->isEnabled());
        QVERIFY(dlg.ConsoleText().empty());
        QVERIFY(!dlg.IsProgressTimerActive());

        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Hidden settings exist but are not shown in the default look.
        QVERIFY(!dlg.m_comPortCombo->isVisible() && !dlg.m_ipAddressCtrl->isVisible());
        QVERIFY(!dlg.m_ethEnableButton->isVisible() && !dlg.m_serialEnableButton->isVisible());
        QVERIFY(dlg.m_vidEdit->isVisible() && dlg.m_usbEnableButton->isVisible());
        QCOMPARE(QApplication::focusWidget(), dlg.m_loadHexButton);
    }

    void layoutFollowsTemplate()
    {
        CZentrelDlg& dlg = MakeDialog();
        // Expected positions are given in dialog units and converted with the window's own font,
        // so the test holds for whatever font the machine provides, where fixed pixel numbers
        // would not.
        const CDialogUnits du(dlg.font());
        QCOMPARE(dlg.size(), QSize(du.X(408), du.Y(190)));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        QCOMPARE(dlg.m_connectButton->geometry(), du.Rect(339, 46, 60, 14));
        QCOMPARE(dlg.m_eraseProgVerifyButton->geometry(), du.Rect(209, 46, 124, 14));
        QCOMPARE(dlg.m_consoleEdit->geometry(), du.Rect(209, 77, 192, 106));
        QCOMPARE(dlg.m_udpPortEdit->geometry(), du.Rect(25, 150, 68, 14));
        // Tab order is the template order (hidden controls skipped).
        const QList<QWidget*> expected = {dlg.m_loadHexButton, dlg.m_programButton, dlg.m_verifyButton,
                                          dlg.m_eraseButton, dlg.m_runAppButton, dlg.m_consoleEdit,
                                          dlg.m_comPortCombo, dlg.m_baudRateCombo, dlg.m_connectButton,
                                          dlg.m_eraseProgVerifyButton, dlg.m_bootVerButton, dlg.m_vidEdit,
                                          dlg.m_pidEdit, dlg.m_serialEnableButton, dlg.m_usbEnableButton,
                                          dlg.m_ipAddressCtrl, dlg.m_ethEnableButton, dlg.m_udpPortEdit};
        QList<QWidget*> chain;
        // The focus chain is a ring that also holds widgets of no interest here, such as the
        // window itself and inner parts of controls, so only the expected ones are collected. The
        // loop tests its condition at the end because it starts on the very widget that ends it. A
        // control missing from the ring leaves the list short and one out of place changes its
        // order; either fails the comparison.
        QWidget* w = dlg.m_loadHexButton;
        do
        {
            if (expected.contains(w))
            {
                chain << w;
            }
            w = w->nextInFocusChain();
        } while (w != dlg.m_loadHexButton && chain.size() < expected.size());
        QCOMPARE(chain, expected);
    }

    void allLinksShowsHiddenGroups()
    {
        ZentrelOptions options;
        options.allLinks = true;
        options.serialDevice = "/dev/pts/explicit";
        CZentrelDlg& dlg = MakeDialog(options);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.m_comPortCombo->isVisible() && dlg.m_baudRateCombo->isVisible());
        QVERIFY(dlg.m_ipAddressCtrl->isVisible() && dlg.m_udpPortEdit->isVisible());
        QVERIFY(dlg.m_serialEnableButton->isVisible() && dlg.m_ethEnableButton->isVisible());
        QCOMPARE(dlg.m_comPortCombo->itemText(0), QStringLiteral("/dev/pts/explicit"));
        QCOMPARE(dlg.m_comPortCombo->currentIndex(), 0);
        // The explicit device comes on top of the ports found on the machine. The count is taken
        // from the link itself, so the test passes on a machine with no serial port, where it is
        // 1, as well as on one with several.
        QCOMPARE(dlg.m_comPortCombo->count(), 1 + dlg.m_engine.SerialLink().PortCount());
    }

    void linkCheckBoxes_data()
    {
        QTest::addColumn<int>("box"); // 0 serial, 1 USB, 2 Ethernet
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("serialFields");
        QTest::addColumn<bool>("usbFields");
        QTest::addColumn<bool>("ethFields");
        QTest::newRow("serial") << 0 << int(LINK_SERIAL) << true << false << false;
        QTest::newRow("usb, clicked while set") << 1 << int(LINK_USB_HID) << false << true << false;
        QTest::newRow("ethernet") << 2 << int(LINK_UDP) << false << false << true;
    }
    // Checks that the three check boxes act as a group with exactly one set, and that only the
    // fields of the chosen link can be edited.
    void linkCheckBoxes()
    {
        QFETCH(int, box);
        QFETCH(int, link);
        QFETCH(bool, serialFields);
        QFETCH(bool, usbFields);
        QFETCH(bool, ethFields);
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        dlg.show();
        // The array order matches the numbers in the "box" column. The remainder picks the
        // neighbour to start from: the serial row (0) starts from USB (1), the USB row (1) from
        // Ethernet (2), and the Ethernet row (2) from serial (0).
        QCheckBox* boxes[] = {dlg.m_serialEnableButton, dlg.m_usbEnableButton, dlg.m_ethEnableButton};
        // Start from another selection so every row changes something (USB is the default).
        QTest::mouseClick(boxes[(box + 1) % 3], Qt::LeftButton);
        QTest::mouseClick(boxes[box], Qt::LeftButton);
        if (box == 1)
        {
            QTest::mouseClick(boxes[box], Qt::LeftButton); // clicking the set box keeps it set
        }
        QCOMPARE(int(dlg.SelectedLink()), link);
        for (int i = 0; i < 3; ++i)
        {
            QCOMPARE(boxes[i]->isChecked(), i == box);
        }
        QCOMPARE(dlg.m_comPortCombo->isEnabled(), serialFields);
        QCOMPARE(dlg.m_baudRateCombo->isEnabled(), serialFields);
        QCOMPARE(dlg.m_vidEdit->isEnabled(), usbFields);
        QCOMPARE(dlg.m_pidEdit->isEnabled(), usbFields);
        QCOMPARE(dlg.m_ipAddressCtrl->isEnabled(), ethFields);
        QCOMPARE(dlg.m_udpPortEdit->isEnabled(), ethFields);
        // The members behind the boxes are checked too, as they are separate from the widgets: a
        // sum of 1 shows that exactly one of them is set, in step with the boxes.
        QCOMPARE(dlg.m_serialChecked + dlg.m_usbChecked + dlg.m_ethChecked, 1);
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
    // Escape and the close box take different ways through a Qt dialog, so both are tried with
    // both answers. The list of questions must hold exactly one entry, which also catches a way
    // out that asks twice.
    void exitConfirmation()
    {
        QFETCH(bool, useEscape);
        QFETCH(bool, answerYes);
        CZentrelDlg& dlg = MakeDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        m_seam->answer = answerYes;
        if (useEscape)
        {
            QTest::keyClick(&dlg, Qt::Key_Escape);
        }
        else
        {
            dlg.close();
        }
        QCOMPARE(m_seam->asked, QStringList{QStringLiteral("Exit|Confirm Exit?")});
        QCOMPARE(dlg.isVisible(), !answerYes);
        if (answerYes)
        {
            // Checked only after a Yes, when the dialog has really ended; a confirmed exit counts
            // as a rejection, not as an acceptance.
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }
    }

    // Enter in a field used to end the program without asking.
    void enterNeverClosesSilently()
    {
        CZentrelDlg& dlg = MakeDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // A Qt dialog by default turns Enter in a field into a press of its default button. Both
        // Return and the keypad's Enter are sent to each field, and neither may close the window
        // or even raise the question.
        for (QWidget* field : {static_cast<QWidget*>(dlg.m_vidEdit), static_cast<QWidget*>(dlg.m_pidEdit),
                               static_cast<QWidget*>(dlg.m_consoleEdit)})
        {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter);
        }
        QVERIFY(dlg.isVisible());
        QVERIFY(m_seam->asked.isEmpty());
        // Calls accept() directly, the usual way a dialog ends on OK. It must go through the exit
        // question as well, and the seam's default refusal keeps the window open for the steps
        // that follow.
        dlg.accept();
        QCOMPARE(m_seam->asked.size(), 1);
        QVERIFY(dlg.isVisible());
        // Enter on a focused push button still presses it.
        dlg.m_loadHexButton->setFocus();
        QTest::keyClick(dlg.m_loadHexButton, Qt::Key_Return);
        // The recorded filter proves that the key press reached the file box. The seam returns no
        // path, so the log receives the failed-load entry.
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
        // The menu is a child of the window but is deleted here by the smart pointer, when the
        // test ends. A deleted child leaves its parent's list, so the window does not delete it
        // again in cleanup().
        std::unique_ptr<QMenu> menu(dlg.CreateSystemMenu(&dlg));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("&About ..."));
        menu->actions().first()->trigger();
        QCOMPARE(m_seam->aboutRuns, 2);
        dlg.OnSysCommand(0x001F); // any id 16 to 31 is the About item
        dlg.OnSysCommand(0xF060); // close and the like are not
        QCOMPARE(m_seam->aboutRuns, 3);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    void udpPortThatIsNotANumber()
    {
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(dlg.m_ethEnableButton, Qt::LeftButton);
        dlg.m_vidEdit->setText(QStringLiteral("0x1234"));
        dlg.m_ipAddressCtrl->setText(QStringLiteral("10.1.2.3"));
        dlg.m_udpPortEdit->setText(QStringLiteral("12x"));
        // UpdateData(true) is called directly rather than through Connect, so no link is opened.
        // It reads the fields into the members in order and stops at the first one it cannot read:
        // the ids and the address are already stored, the port keeps its old value, and the focus
        // moves to the faulty field.
        QVERIFY(!dlg.UpdateData(true));
        QCOMPARE(m_seam->shown.size(), size_t{1});
        QCOMPARE(m_seam->shown[0].text, QStringLiteral("Enter a positive integer."));
        QCOMPARE(QApplication::focusWidget(), dlg.m_udpPortEdit);
        QCOMPARE(dlg.m_udpPort, 6234u);               // keeps its value
        QCOMPARE(dlg.m_ipAddress, 0x0A010203u);       // earlier steps were read
        QCOMPARE(dlg.m_vidText, std::string("0x1234"));
        dlg.m_udpPortEdit->setText(QStringLiteral("70000"));
        // The field accepts numbers beyond the range of a port. Only 16 bits fit in a UDP header,
        // and 70000 - 65536 = 4464.
        QVERIFY(dlg.UpdateData(true));
        QCOMPARE(dlg.m_udpPort, 70000u); // sent as its low 16 bits, 4464
    }

    // The USB link finds no device here: the link's own box, the ids rewritten, nothing else.
    void usbConnectWithoutDevice_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("shownVid");
        QTest::addColumn<QString>("shownPid");
        QTest::newRow("defaults") << "0x4D8" << "0xF7A8" << "0x4D8" << "0xF7A8";
        QTest::newRow("lower case, no prefix") << "4d8" << "f7a8" << "0x4D8" << "0xF7A8";
        QTest::newRow("leading zeros, blanks") << "0x04D8" << "  0X00f7a8" << "0x4D8" << "0xF7A8";
    }
    void usbConnectWithoutDevice()
    {
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        QFETCH(QString, shownVid);
        QFETCH(QString, shownPid);
        CZentrelDlg& dlg = MakeDialog();
        dlg.show();
        dlg.m_vidEdit->setText(vid);
        dlg.m_pidEdit->setText(pid);
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QCOMPARE(dlg.m_vidEdit->text(), shownVid);
        QCOMPARE(dlg.m_pidEdit->text(), shownPid);
        QCOMPARE(m_seam->shown.size(), size_t{1});
        QCOMPARE(m_seam->shown[0].text, QStringLiteral("USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found"));
        QCOMPARE(m_seam->shown[0].caption, QStringLiteral("Error"));
        QCOMPARE(m_seam->shown[0].icon, QMessageBox::Critical);
        // This box was shown without a parent widget, which tells it apart from boxes that belong
        // to the window.
        QVERIFY(!m_seam->shown[0].owned);
        // Connect failed before any command was sent, so the log has no request to reset the
        // device, no button was switched off and neither the worker nor the timer was started.
        QVERIFY(dlg.ConsoleText().empty());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QVERIFY(!dlg.m_engine.IsWorkerRunning());
        QVERIFY(!dlg.IsProgressTimerActive());
    }

    void idThatIsNotHexadecimal_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("message");
        QTest::newRow("vid") << "zz" << "0xF7A8" << "VID is not a hexadecimal number";
        QTest::newRow("empty pid") << "0x4D8" << "" << "PID is not a hexadecimal number";
        // An empty message in this column means that the input is accepted and the link is tried,
        // so the test takes a separate branch for this row.
        QTest::newRow("bare prefix") << "0x" << "0xF7A8" << "";
    }
    void idThatIsNotHexadecimal()
    {
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        QFETCH(QString, message);
        CZentrelDlg& dlg = MakeDialog();
        dlg.show();
        dlg.m_vidEdit->setText(vid);
        dlg.m_pidEdit->setText(pid);
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        if (message.isEmpty())
        {
            // "0x" scans as the number 0, as a "%X" scan reads it: no refusal, the link is asked.
            QCOMPARE(dlg.m_vidEdit->text(), QStringLiteral("0x0"));
            QCOMPARE(m_seam->shown.size(), size_t{1});
            QVERIFY(m_seam->shown[0].text.startsWith(QStringLiteral("USB Device with VID= 0x0 ")));
            return;
        }
        QCOMPARE(m_seam->shown.size(), size_t{1}); // ours, and no attempt to open the link
        QCOMPARE(m_seam->shown[0].text, message);
        QCOMPARE(m_seam->shown[0].icon, QMessageBox::Critical);
        // Both fields keep the user's text, including the valid one, so the typing mistake can
        // still be seen and corrected.
        QCOMPARE(dlg.m_vidEdit->text(), vid); // nothing rewritten
        QCOMPARE(dlg.m_pidEdit->text(), pid);
        QVERIFY(dlg.ConsoleText().empty());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    // Appending to the log used to rewrite every field from the members.
    void logDoesNotOverwriteTypedIds()
    {
        // The ids are typed but not yet read into the members, which still hold the defaults. If
        // writing to the log copied members to the fields, "0x4D8" would come back here.
        // ClearLog() sits between two entries to cover that way too.
        CZentrelDlg& dlg = MakeDialog();
        dlg.m_vidEdit->setText(QStringLiteral("0x1234"));
        dlg.m_pidEdit->setText(QStringLiteral("abcd"));
        dlg.AppendLog("entry");
        dlg.ClearLog();
        dlg.AppendLog("another");
        QCOMPARE(dlg.m_vidEdit->text(), QStringLiteral("0x1234"));
        QCOMPARE(dlg.m_pidEdit->text(), QStringLiteral("abcd"));
        QCOMPARE(dlg.ConsoleText(), std::string("another\r\n"));
    }

    // The log view used to stop following new entries past 32767 characters.
    void logFollowsNewestLine()
    {
        CZentrelDlg& dlg = MakeDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Each entry is about 54 characters with its CR LF, so 3000 of them make some 160000, well
        // past the limit that is of interest here.
        for (int i = 0; i < 3000; ++i)
        {
            dlg.AppendLog("line " + std::to_string(i) + " of a long log that passes 32767 characters");
        }
        dlg.AppendLog(LogText::RunIssued);
        QVERIFY(dlg.ConsoleText().size() > 100000);
        // Runs the event loop once so that pending layout and scrolling of the view are done
        // before the scroll bar is read.
        QTest::qWait(0);
        QScrollBar* bar = dlg.m_consoleEdit->verticalScrollBar();
        // Without this check the next one would also pass for a view with nothing to scroll, where
        // value and maximum are both 0.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // A Qt text document counts a closing paragraph separator among its characters, so the
        // last position a cursor can take is one less than the count.
        QCOMPARE(dlg.m_consoleEdit->textCursor().position(), dlg.m_consoleEdit->document()->characterCount() - 1);
        const QStringList lines = LogLines(dlg);
        // 3000 numbered lines plus two from the last entry, which starts with a line feed and so
        // adds a blank line before its text.
        QCOMPARE(lines.size(), 3002);
        QCOMPARE(lines[2999], QStringLiteral("line 2999 of a long log that passes 32767 characters"));
        QCOMPARE(lines[3000], QString()); // the line feed that opens the entry becomes CR LF
        QCOMPARE(lines[3001], QStringLiteral("Command issued to run application"));
        QVERIFY(dlg.m_consoleEdit->toPlainText().endsWith(QStringLiteral("\n\nCommand issued to run application\n")));
    }

    // Up to 65535 the counts go to the bar as they are; beyond that the maximum is fixed at 65535
    // and the value is scaled and rounded down. Half of 140000 gives 70000 * 65535 / 140000 =
    // 32767.5, shown as 32767. The product, 4587450000, does not fit in 32 bits, so this row also
    // catches a calculation that is too narrow. For 0 of 0 the maximum must be 1, as a Qt bar with
    // the range 0 to 0 shows a busy indicator.
    void progressBarScaling_data()
    {
        QTest::addColumn<uint>("done");
        QTest::addColumn<uint>("total");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::newRow("attempts") << 1u << 3u << 1 << 3;
        QTest::newRow("lines within range") << 65535u << 65535u << 65535 << 65535;
        QTest::newRow("more than 65535 lines, half") << 70000u << 140000u << 32767 << 65535;
        QTest::newRow("more than 65535 lines, full") << 140001u << 140001u << 65535 << 65535;
        QTest::newRow("more than 65535 lines, start") << 1u << 100000u << 0 << 65535;
        QTest::newRow("nothing to count") << 0u << 0u << 0 << 1;
    }
    void progressBarScaling()
    {
        QFETCH(uint, done);
        QFETCH(uint, total);
        QFETCH(int, value);
        QFETCH(int, maximum);
        CZentrelDlg& dlg = MakeDialog();
        dlg.SetProgress(done, total);
        QCOMPARE(dlg.m_progressBar->minimum(), 0);
        QCOMPARE(dlg.m_progressBar->maximum(), maximum);
        QCOMPARE(dlg.m_progressBar->value(), value);
    }

    // Without a link the engine still prepares commands, so the button rules can be driven
    // by feeding the notifications directly.
    void notificationsRestoreSavedButtons_data()
    {
        // A positive code is an answer to that command; a negative one means that the command with
        // the positive number got no answer. So 2 is an erase answer and -2 an erase without one.
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("logLine");
        // The state the test sets up before the erase: everything except Run Application. Rows
        // that expect this text show that the saved buttons come back unchanged; the others show
        // where the outcome overrides them, such as the version answer, which with no file loaded
        // leaves Program, Verify and EPV off.
        const QString before = QStringLiteral("Program LoadHex Erase Verify Connect EPV BootVer");
        QTest::newRow("no answer to erase, connected") << -2 << true << before << "No Response from the device. Operation failed";
        QTest::newRow("no answer to version, connected") << -1 << true << before << "No Response from the device. Operation failed";
        QTest::newRow("no answer, not connected") << -3 << false << "Connect" << "No Response from the device. Operation failed";
        QTest::newRow("no answer to run") << -5 << true << "Connect" << "";
        QTest::newRow("erase answer") << 2 << true << before << "Flash Erased";
        QTest::newRow("program answer") << 3 << true << kAllEight << "Programming completed";
        QTest::newRow("verify answer without file") << 4 << true << kAllEight << "Command issued to run application";
        QTest::newRow("version answer") << 1 << true << "LoadHex Erase Connect BootVer" << "Bootloader Firmware Version: 1.2";
        QTest::newRow("erase answer, not connected") << 2 << false << "Connect" << "Flash Erased";
    }
    void notificationsRestoreSavedButtons()
    {
        QFETCH(int, code);
        QFETCH(bool, connected);
        QFETCH(QString, after);
        QFETCH(QString, logLine);
        CZentrelDlg& dlg = MakeDialog();
        // The member is set directly, so no device is needed. Rows that are not connected must end
        // with Connect alone, whatever was saved.
        dlg.m_connected = connected ? 1 : 0;
        dlg.EnableOperationButtons(true);
        dlg.m_runAppButton->setEnabled(false);
        dlg.OnBnClickedErase(); // saves, then disables the operation buttons
        // Checked before the notification is fed in, so that the later comparison shows buttons
        // being restored rather than never having been disabled.
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        if (code < 0)
        {
            dlg.OnLoaderNoResponse(static_cast<uint8_t>(-code));
        }
        else
        {
            dlg.OnLoaderResponse(Answer(static_cast<uint8_t>(code), 1, 2));
        }
        QCOMPARE(EnabledButtons(dlg), after);
        // Only the newest line is compared. When nothing was logged, value() returns an empty
        // string, which is what the row for the run command expects.
        QCOMPARE(LogLines(dlg).value(LogLines(dlg).size() - 1), logLine);
        QVERIFY(!dlg.IsSequenceRunning());
    }

    // Within a sequence, an erase answer whose program step cannot start ends the sequence.
    void sequenceEndsWhenProgramIsRefused()
    {
        CZentrelDlg& dlg = MakeDialog();
        dlg.m_connected = 1;
        dlg.EnableOperationButtons(true);
        // The click starts the erase even without a file, since erasing needs none. The file is
        // missed only when the erase answer moves the sequence on to programming.
        dlg.OnBnClickedEraseProgVerify(); // no hex file: CMD_PROGRAM will be refused
        QVERIFY(dlg.IsSequenceRunning());
        dlg.OnLoaderResponse(Answer(CMD_ERASE));
        QVERIFY(!dlg.IsSequenceRunning());
        QCOMPARE(LogLines(dlg), QStringList{QString::fromLatin1(LogText::FlashErased)});
        // The buttons saved at the click must come back here. If the refused step left the
        // sequence marked as running, they would stay disabled with no further answer to release
        // them.
        QCOMPARE(EnabledButtons(dlg), kAllEight);
    }

    // Bytes above 127 used to print as negative numbers.
    void versionBytesAreUnsigned()
    {
        CZentrelDlg& dlg = MakeDialog();
        // Read as signed bytes, 200 and 129 would print as -56 and -127. This first version answer
        // also connects the window, which adds the "Device connected" line, changes the button's
        // text and locks the id fields.
        dlg.OnLoaderResponse(Answer(CMD_GET_VERSION, 200, 129));
        QCOMPARE(LogLines(dlg), (QStringList{QStringLiteral("Device connected"),
                                             QStringLiteral("Bootloader Firmware Version: 200.129")}));
        QCOMPARE(dlg.m_connectButton->text(), QStringLiteral("Disconnect"));
        QVERIFY(!dlg.m_vidEdit->isEnabled());
        dlg.OnLoaderResponse(Answer(CMD_GET_VERSION, 255, 0)); // later answers only append
        QCOMPARE(LogLines(dlg).size(), 3);
        QCOMPARE(LogLines(dlg).last(), QStringLiteral("Bootloader Firmware Version: 255.0"));
    }

    void loadHexWhileNotConnected()
    {
        CZentrelDlg& dlg = MakeDialog();
        m_seam->nextFile = QString::fromStdString(TempFirmware(64));
        QTest::mouseClick(dlg.m_loadHexButton, Qt::LeftButton);
        QCOMPARE(LogLines(dlg), QStringList{QString::fromLatin1(LogText::HexLoaded)});
        // A loaded file alone enables nothing: Program, Verify and EPV also need a connected
        // device.
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QVERIFY(dlg.m_engine.HexSource().IsLoaded());
        m_seam->nextFile = QStringLiteral("/nonexistent/firmware.hex");
        QTest::mouseClick(dlg.m_loadHexButton, Qt::LeftButton);
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::HexLoadFailed));
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    // A file that cannot be flashed as it stands is refused at load, as an unreadable file is,
    // with a box that names the line and the reason. A file loaded earlier does not stay loaded.
    void refusedFileAtLoad_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bad checksum") << QStringLiteral(":020000041D00DD\n:0400000001020304F1\n")
                                      << QStringLiteral("line 2: bad record checksum");
        // Both checksums are right here, so the refusal rests on the address alone: the first
        // record sets the upper half to 1FC0, which puts the data at 0x1FC00000.
        QTest::newRow("nothing in the window")
            << QStringLiteral(":020000041FC01B\n:0400000001020304F2\n")
            << QStringLiteral("no data record lands in the flash window");
    }

    void refusedFileAtLoad()
    {
        QFETCH(QString, content);
        QFETCH(QString, reason);
        CZentrelDlg& dlg = MakeDialog();
        // A good file is loaded first, so the later check that nothing is loaded proves the
        // refused file displaced it.
        m_seam->nextFile = QString::fromStdString(TempFirmware(64));
        QTest::mouseClick(dlg.m_loadHexButton, Qt::LeftButton);
        QVERIFY(dlg.m_engine.HexSource().IsLoaded());

        const std::string path = MakeTempPath("gui-refused") + ".hex";
        m_tempFiles.push_back(path);
        std::ofstream(path, std::ios::binary) << content.toStdString();
        m_seam->nextFile = QString::fromStdString(path);
        QTest::mouseClick(dlg.m_loadHexButton, Qt::LeftButton);

        QCOMPARE(LogLines(dlg), (QStringList{QString::fromLatin1(LogText::HexLoaded),
                                             QString::fromLatin1(LogText::HexLoadFailed)}));
        QVERIFY(!dlg.m_engine.HexSource().IsLoaded());
        // One box for two loads: the good file raised none.
        QCOMPARE(m_seam->shown.size(), size_t(1));
        QVERIFY2(m_seam->shown[0].text.contains(reason), qPrintable(m_seam->shown[0].text));
        QCOMPARE(m_seam->shown[0].icon, QMessageBox::Critical);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    // A whole run with no file at connect time, every command answered.
    void wholeRunWithoutFileAtConnect()
    {
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        // Version numbers above 127 are used so that the unsigned printing is also tested through
        // a real link.
        UseSimulatorOverUdp(dlg, {"--fw-version", "200.129"});
        TraceNotifications(dlg);

        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QVERIFY(dlg.m_engine.IsLinkOpen(LINK_UDP));
        QVERIFY(dlg.IsProgressTimerActive());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        QCOMPARE(LogLines(dlg), QStringList{QString::fromLatin1(LogText::PleaseReset)});

        QTRY_VERIFY_WITH_TIMEOUT(dlg.IsConnected(), 10000);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Erase Connect BootVer"));
        QCOMPARE(dlg.m_connectButton->text(), QStringLiteral("Disconnect"));
        // The request to reset the device is gone: the log starts afresh when the version answer
        // connects the window. Later comparisons skip these two lines with mid(2).
        QCOMPARE(LogLines(dlg), (QStringList{QStringLiteral("Device connected"),
                                             QStringLiteral("Bootloader Firmware Version: 200.129")}));

        m_seam->nextFile = QString::fromStdString(TempFirmware(6000));
        QTest::mouseClick(dlg.m_loadHexButton, Qt::LeftButton);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Program LoadHex Erase Verify Connect EPV BootVer"));

        // Drops the entry that the version answer left, so the trace below covers the sequence
        // alone.
        m_trace.clear();
        QTest::mouseClick(dlg.m_eraseProgVerifyButton, Qt::LeftButton);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsSequenceRunning(), 20000);
        // There are three entries although the run has four commands, because the verify answer
        // ends the sequence: its handler logs the verify result, issues the run command and
        // restores the buttons. By then Run Application is enabled as well, which it was not
        // before the click.
        QCOMPARE(m_trace, (QStringList{QStringLiteral("Flash Erased => Connect"),
                                       QStringLiteral("Programming completed => Connect"),
                                       QStringLiteral("Command issued to run application => ") + kAllEight}));
        QCOMPARE(LogLines(dlg).mid(2), (QStringList{QString::fromLatin1(LogText::HexLoaded),
                                                    QString::fromLatin1(LogText::FlashErased),
                                                    QString::fromLatin1(LogText::ProgrammingCompleted),
                                                    QString::fromLatin1(LogText::VerifyOk), QString(),
                                                    QStringLiteral("Command issued to run application")}));
        // The bar ends full (the run command's single attempt).
        QTRY_COMPARE_WITH_TIMEOUT(dlg.m_progressBar->value(), dlg.m_progressBar->maximum(), 5000);

        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QCOMPARE(dlg.m_connectButton->text(), QStringLiteral("Connect"));
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::DeviceDisconnected));
        // Disconnect closes the link and stops the worker before the click returns, so no waiting
        // is needed here.
        QVERIFY(!dlg.m_engine.IsLinkOpen(LINK_UDP));
        QVERIFY(!dlg.m_engine.IsWorkerRunning());
        QVERIFY(dlg.IsProgressTimerActive()); // Disconnect leaves the timer running
    }

    // A file loaded before Connect starts Erase-Program-Verify by itself after the pause.
    void wholeRunWithFileLoadedBeforeConnect()
    {
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        UseSimulatorOverUdp(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(3000));
        QTest::mouseClick(dlg.m_loadHexButton, Qt::LeftButton);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        TraceNotifications(dlg);
        QString beforePause;
        // The hook takes the place of the window's pause, which lets the test see the buttons at
        // that moment. It blocks without running the event loop, so an answer that arrives
        // meanwhile stays queued until the click handler has returned. A wait that ran the loop
        // would deliver it inside the pause and change the trace below.
        dlg.m_pauseHook = [&](int milliseconds) {
            beforePause = EnabledButtons(dlg);
            QCOMPARE(milliseconds, 1000);
            QThread::msleep(static_cast<unsigned long>(milliseconds)); // the real blocking pause
        };

        // This click returns only after the connection, the pause and the start of the erase, so
        // the sequence is already running on the next lines.
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QCOMPARE(beforePause, QStringLiteral("Program LoadHex Erase Verify Connect EPV BootVer"));
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        QVERIFY(dlg.IsSequenceRunning());
        QCOMPARE(dlg.SavedButtons(), uint32_t{0xEF}); // all but Run Application

        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsSequenceRunning(), 20000);
        // The version answer of the pause is handled after the handler returned, while the
        // erase runs: it enables nothing.
        QCOMPARE(m_trace, (QStringList{QStringLiteral("Bootloader Firmware Version: 1.0 => Connect"),
                                       QStringLiteral("Flash Erased => Connect"),
                                       QStringLiteral("Programming completed => Connect"),
                                       QStringLiteral("Command issued to run application => ") + kAllEight}));
        QCOMPARE(LogLines(dlg), (QStringList{QStringLiteral("Device connected"),
                                             QStringLiteral("Bootloader Firmware Version: 1.0"),
                                             QString::fromLatin1(LogText::FlashErased),
                                             QString::fromLatin1(LogText::ProgrammingCompleted),
                                             QString::fromLatin1(LogText::VerifyOk), QString(),
                                             QStringLiteral("Command issued to run application")}));
        QCOMPARE(dlg.m_connectButton->text(), QStringLiteral("Disconnect"));
    }

    // Disconnect in the middle of a sequence stops it; nothing of it is reported afterwards.
    void disconnectDuringSequence()
    {
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        // The slow erase keeps the sequence on its first step, so that Disconnect falls in the
        // middle of it. The wait further down has to stay longer than this time; 2000 against 1500
        // milliseconds leaves half a second to spare.
        UseSimulatorOverUdp(dlg, {"--erase-ms", "1500"});
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.IsConnected(), 10000);
        m_seam->nextFile = QString::fromStdString(TempFirmware(256));
        QTest::mouseClick(dlg.m_loadHexButton, Qt::LeftButton);
        QTest::mouseClick(dlg.m_eraseProgVerifyButton, Qt::LeftButton);
        QVERIFY(dlg.IsSequenceRunning());
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QVERIFY(!dlg.IsSequenceRunning());
        QVERIFY(!dlg.m_engine.IsWorkerRunning());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QTest::qWait(2000); // past the erase time: no late answer may arrive
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::DeviceDisconnected));
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    // A silent device: the version command runs out of attempts.
    void noAnswerAtAll()
    {
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        UseSimulatorOverUdp(dlg, {"--drop", "1"});
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        // What was enabled before the click, saved before Connect switched the buttons off. By the
        // order of the bits this is 0x02 + 0x20 = 0x22.
        QCOMPARE(dlg.SavedButtons(), uint32_t{SAVED_LOAD_HEX | SAVED_CONNECT});
        // The second log line is the sign that the attempts are used up. The long limit is needed
        // because each attempt has to run into its own timeout first.
        QTRY_COMPARE_WITH_TIMEOUT(LogLines(dlg).size(), 2, 20000);
        QCOMPARE(LogLines(dlg), (QStringList{QString::fromLatin1(LogText::PleaseReset),
                                             QString::fromLatin1(LogText::NoResponse)}));
        // Restored (Load Hex File and Connect), then not connected: only Connect stays.
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        QCOMPARE(dlg.m_connectButton->text(), QStringLiteral("Connect"));
        QVERIFY(!dlg.IsConnected());
        QVERIFY(dlg.m_engine.IsLinkOpen(LINK_UDP)); // the link stays open, the worker runs
        QVERIFY(dlg.m_engine.IsWorkerRunning());
        QTRY_COMPARE_WITH_TIMEOUT(dlg.m_progressBar->value(), 30, 5000); // 30 of 30 attempts used
        QCOMPARE(dlg.m_progressBar->maximum(), 30);
    }

    void deviceRemoval_data()
    {
        QTest::addColumn<uint>("event");
        QTest::addColumn<uint>("deviceType");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("disconnects");
        // 0x8004 is the Windows event for a completed removal, 0x8000 the one for an arrival, and
        // type 5 a device interface. Each further row changes one of the three values, and a
        // single difference must be enough to leave the connection alone.
        QTest::newRow("removal of the link's device") << 0x8004u << 5u << "/dev/hidraw-test" << true;
        QTest::newRow("removal of another device") << 0x8004u << 5u << "/dev/other" << false;
        QTest::newRow("arrival") << 0x8000u << 5u << "/dev/hidraw-test" << false;
        QTest::newRow("not a device interface") << 0x8004u << 3u << "/dev/hidraw-test" << false;
    }
    // The removal of the open device acts as Disconnect.
    void deviceRemoval()
    {
        QFETCH(uint, event);
        QFETCH(uint, deviceType);
        QFETCH(QString, name);
        QFETCH(bool, disconnects);
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        UseSimulatorOverUdp(dlg);
        std::vector<std::pair<LinkKind, std::string>> asked;
        // A UDP link has no device file, so this hook decides which name counts as the open
        // device. It also records the questions, to show that the window asks about the link that
        // is open.
        dlg.m_deviceMatchHook = [&asked](LinkKind kind, const std::string& device) {
            asked.emplace_back(kind, device);
            return device == "/dev/hidraw-test";
        };
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.IsConnected(), 10000);

        const DeviceChangeHeader header{deviceType, name.toStdString()};
        QVERIFY(dlg.OnDeviceChange(event, &header));
        // A removal without a header has to be accepted and ignored. In the first row it arrives
        // when the window is already disconnected, and the single question recorded shows that it
        // did not reach the hook.
        QVERIFY(dlg.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, nullptr));
        QCOMPARE(dlg.IsConnected(), !disconnects);
        QCOMPARE(dlg.m_engine.IsLinkOpen(LINK_UDP), !disconnects);
        if (disconnects)
        {
            QCOMPARE(asked.size(), size_t{1});
            QCOMPARE(asked[0].first, LINK_UDP);
            QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
            QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::DeviceDisconnected));
        }
        else
        {
            QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Erase Connect BootVer"));
        }
    }

    // The engine's report of a device that failed mid-read reaches the same path, queued.
    void deviceLostFromEngine()
    {
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        UseSimulatorOverUdp(dlg);
        dlg.m_deviceMatchHook = [](LinkKind, const std::string& device) { return device == "/dev/hidraw-test"; };
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.IsConnected(), 10000);
        CDialogSink sink(&dlg);
        // The report is posted from another thread, as the engine's worker would do. Joining
        // before the check makes sure the post has been made, so a window that is still connected
        // shows that the report is waiting in the queue and not that it is yet to come.
        std::thread worker([&sink] { sink.PostDeviceLost("/dev/hidraw-test"); });
        worker.join();
        QVERIFY(dlg.IsConnected()); // nothing happens before the window's loop runs
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsConnected(), 5000);
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::DeviceDisconnected));
    }

    // Without a removal hook, only the USB link's open device counts.
    void removalIgnoredWithoutOpenUsbLink()
    {
        CZentrelDlg& dlg = MakeDialog();
        // The version answer marks the window as connected although no link is open, which
        // separates the two conditions: being connected is not enough for a removal to count.
        dlg.OnLoaderResponse(Answer(CMD_GET_VERSION, 1, 0));
        const DeviceChangeHeader header{DBT_DEVTYP_DEVICEINTERFACE, "/dev/hidraw0"};
        dlg.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, &header);
        QVERIFY(dlg.IsConnected());
        QVERIFY(m_seam->shown.empty());
    }

    // A list without a selection falls back to the default positions; over a pseudo-terminal
    // that is the explicit device at 115200 baud.
    void serialComboWithoutSelection()
    {
        // The simulator has to start before the window is built, since the path of its
        // pseudo-terminal is an option of the window.
        m_sim = std::make_unique<CSimProcess>();
        QVERIFY(m_sim->Start({"--pty", "--quiet"}));
        ZentrelOptions options;
        options.allLinks = true;
        options.serialDevice = m_sim->PtyPath();
        CZentrelDlg& dlg = MakeDialog(options);
        dlg.show();
        QTest::mouseClick(dlg.m_serialEnableButton, Qt::LeftButton);
        // An index of -1 means that no entry is selected. Connect has to use the explicit device
        // at position 0 and the default rate instead of looking up an entry at -1.
        dlg.m_comPortCombo->setCurrentIndex(-1);
        dlg.m_baudRateCombo->setCurrentIndex(-1);
        QTest::mouseClick(dlg.m_connectButton, Qt::LeftButton);
        QVERIFY(m_seam->shown.empty());
        QVERIFY(dlg.m_engine.IsLinkOpen(LINK_SERIAL));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.IsConnected(), 10000);
        // The serial fields were enabled by the click on the check box, so a disabled list here
        // comes from the connection, which locks the settings of the link in use.
        QVERIFY(!dlg.m_comPortCombo->isEnabled());
    }
};

// Supplies main(), with the application object that widgets need, and runs the slots of the class.
// The include after it must stay: a class with Q_OBJECT defined in a .cpp file gets its generated
// code from there, and without it the program does not link.
QTEST_MAIN(ZentrelDlgTest)
#include "zentreldlg_test.moc"
