// The button tables: what each answer, missing answer and hex file load leaves enabled and
// logged, with the notifications fed to the window directly (no link, no device).
#include "zentreldlg_support.h"

#include "common/Commands.h"
#include "common/LogTexts.h"
#include "protocol/FailureLines.h"

#include <QFileInfo>

class ZentrelButtonsTest : public QObject, private CDialogRig
{
    Q_OBJECT

private:
    // Connected as a device connects, by its version answer; the log then starts empty.
    static void ConnectByVersionAnswer(CZentrelDlg& dlg)
    {
        dlg.Logic().OnLoaderResponse(Answer(CMD_GET_VERSION, 1, 0));
        QVERIFY(dlg.Logic().IsConnected());
        dlg.Logic().ClearLog();
    }

private slots:
    // Qt Test calls this slot by its name after each row, also after a failed one, so the next row
    // starts from a reset rig.
    void cleanup() { Reset(); }

    void fileStepsWithoutFile_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("Program") << 0;
        QTest::newRow("Verify") << 1;
        QTest::newRow("Erase-Program-Verify") << 2;
    }

    // Reached with no file loaded, a step that needs one says so and starts nothing: no
    // sequence, no buttons saved or greyed, the engine's command untouched.
    void fileStepsWithoutFile()
    {
        QFETCH(int, step);
        void (CDialogLogic::*const handlers[])() = {&CDialogLogic::OnBnClickedProgram,
                                                    &CDialogLogic::OnBnClickedVerify,
                                                    &CDialogLogic::OnBnClickedEraseProgVerify};
        void (CDialogLogic::*const handler)() = handlers[step];
        CZentrelDlg& dlg = MakeDialog();
        ConnectByVersionAnswer(dlg);
        dlg.Logic().EnableOperationButtons(true);
        const uint32_t saved = dlg.Logic().SavedButtons();
        const uint8_t command = dlg.Logic().EngineSnapshot().command;
        (dlg.Logic().*handler)();
        QCOMPARE(LogLines(dlg), QStringList{QString::fromLatin1(LogText::NoHexFile)});
        QVERIFY(!dlg.Logic().IsSequenceRunning());
        QCOMPARE(EnabledButtons(dlg), kAllEight);
        QCOMPARE(dlg.Logic().SavedButtons(), saved);
        QCOMPARE(dlg.Logic().EngineSnapshot().command, command);
    }

    // Version bytes above 127 print as unsigned numbers.
    void versionBytesAreUnsigned()
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        dlg.Logic().OnLoaderResponse(Answer(CMD_GET_VERSION, 200, 129));
        QCOMPARE(LogLines(dlg), (QStringList{QStringLiteral("Device connected"),
                                             QStringLiteral("Bootloader Firmware Version: 200.129")}));
        QCOMPARE(ui.connectButton->text(), QStringLiteral("Disconnect"));
        QVERIFY(!ui.vidEdit->isEnabled());
        dlg.Logic().OnLoaderResponse(Answer(CMD_GET_VERSION, 255, 0)); // later answers only append
        QCOMPARE(LogLines(dlg).size(), 3);
        QCOMPARE(LogLines(dlg).last(), QStringLiteral("Bootloader Firmware Version: 255.0"));
    }

    void loadHexWhileNotConnected()
    {
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(64));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(LogLines(dlg), QStringList{QString::fromLatin1(LogText::HexLoaded)});
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QVERIFY(dlg.Logic().IsHexLoaded());
        m_seam->nextFile = QStringLiteral("/nonexistent/firmware.hex");
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::HexLoadFailed));
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    void failedLoadWhileConnected_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("stillLoaded");
        // An empty path stands for a cancelled choice, and the file loaded before has to survive
        // it.
        QTest::newRow("cancelled") << QString() << true;
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/firmware.hex") << false;
    }

    // A failed load leaves no file, and takes Program, Verify and Erase-Program-Verify with it,
    // also from the states a later answer restores; a cancelled one changes nothing.
    void failedLoadWhileConnected()
    {
        QFETCH(QString, second);
        QFETCH(bool, stillLoaded);
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        ConnectByVersionAnswer(dlg);
        const QString firstFile = QString::fromStdString(TempFirmware(64));
        m_seam->nextFile = firstFile;
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        const QString loaded = QStringLiteral("Program LoadHex Erase Verify Connect EPV BootVer");
        QCOMPARE(EnabledButtons(dlg), loaded);
        const QString caption = dlg.windowTitle().section(QStringLiteral(" - "), 0, 0);
        QCOMPARE(dlg.windowTitle(), caption + QStringLiteral(" - ") + QFileInfo(firstFile).fileName());
        const QString titleAfter = stillLoaded ? dlg.windowTitle() : caption;

        m_seam->nextFile = second;
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::HexLoadFailed));
        QCOMPARE(dlg.Logic().IsHexLoaded(), stillLoaded);
        const QString after = stillLoaded ? loaded : QStringLiteral("LoadHex Erase Connect BootVer");
        QCOMPARE(EnabledButtons(dlg), after);
        dlg.Logic().SaveRestoreButtons(RESTORE_BUTTONS); // as a stray erase answer would
        QCOMPARE(EnabledButtons(dlg), after);
        QCOMPARE(dlg.windowTitle(), titleAfter);
    }

    // A file that cannot be flashed as it stands is refused at load, as an unreadable file is,
    // with a box that names the line and the reason. A file loaded earlier does not stay loaded.
    void refusedFileAtLoad_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bad checksum") << QStringLiteral(":020000041D00DD\n:0400000001020304F1\n")
                                      << QStringLiteral("line 2: bad record checksum");
        // The first record sets the upper half of the address to 0x1FC0 and nothing moves it back,
        // so the file's one data record misses the window.
        QTest::newRow("nothing in the window") << QStringLiteral(":020000041FC01B\n:0400000001020304F2\n")
                                               << QStringLiteral("no data record lands in the flash window");
        // The first data record precedes any address record, so its address is 0. Addresses are
        // reported with 0x80000000 added, just as 0x1D000000 appears as 0x9D000000. The last
        // record does land in the window, so the file is refused for the stray data and not for
        // being empty.
        QTest::newRow("data below the window")
            << QStringLiteral(":0400000001020304F2\n:020000041D00DD\n:0400000001020304F2\n")
            << QStringLiteral(
                   "line 1: data at 0x80000000 lies outside the flash window 0x9D000000-0x9D4FFFFF");
    }

    void refusedFileAtLoad()
    {
        QFETCH(QString, content);
        QFETCH(QString, reason);
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(64));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QVERIFY(dlg.Logic().IsHexLoaded());

        const std::string path = MakeTempPath("gui-refused") + ".hex";
        m_tempFiles.push_back(path);
        std::ofstream(path, std::ios::binary) << content.toStdString();
        m_seam->nextFile = QString::fromStdString(path);
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);

        QCOMPARE(LogLines(dlg), (QStringList{QString::fromLatin1(LogText::HexLoaded),
                                             QString::fromLatin1(LogText::HexLoadFailed)}));
        QVERIFY(!dlg.Logic().IsHexLoaded());
        QCOMPARE(m_seam->shown.size(), size_t(1));
        QVERIFY2(m_seam->shown[0].text.contains(reason), qPrintable(m_seam->shown[0].text));
        QCOMPARE(m_seam->shown[0].icon, QMessageBox::Critical);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }
};

QTEST_MAIN(ZentrelButtonsTest)
#include "zentreldlg_buttons_test.moc"
