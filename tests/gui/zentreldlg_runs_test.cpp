// Whole runs of the window against the simulated bootloader over UDP loopback (and a
// pseudo-terminal), through its real widgets, with every modal box answered by a fake seam.
#include "zentreldlg_support.h"

#include "common/Commands.h"
#include "common/LogTexts.h"
#include "protocol/FailureLines.h"
#include "protocol/FlashSteps.h"

#include <QThread>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace
{
// The local ports of this process's UDP sockets, from the kernel's socket table.
std::set<uint16_t> OwnUdpPorts()
{
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0)
        {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<uint16_t> ports;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"})
    {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            if (inodes.count(inode) != 0)
            {
                ports.insert(
                    static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
            }
        }
    }
    return ports;
}

} // namespace

class ZentrelRunsTest : public QObject, private CDialogRig
{
    Q_OBJECT

private:
    // (event, enabled buttons) after each step of a run.
    QStringList m_trace;

    void TraceNotifications(CZentrelDlg& dlg)
    {
        m_trace.clear();
        dlg.Logic().m_afterNotificationHook = [this, &dlg] {
            m_trace << LogLines(dlg).value(LogLines(dlg).size() - 1) + QStringLiteral(" => ") +
                           EnabledButtons(dlg);
        };
    }

private slots:
    void cleanup() { Reset(); }

    // A whole run with no file at connect time, every command answered.
    void wholeRunWithoutFileAtConnect()
    {
        CZentrelDlg& dlg = MakeDialogOnSimulator({"--fw-version", "200.129"});
        const CDlgControls ui(dlg);
        TraceNotifications(dlg);

        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QVERIFY(dlg.Logic().IsLinkOpen(LINK_UDP));
        QVERIFY(dlg.IsProgressTimerActive());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        QCOMPARE(LogLines(dlg), QStringList{QString::fromLatin1(LogText::PleaseReset)});

        QTRY_VERIFY_WITH_TIMEOUT(dlg.Logic().IsConnected(), 10000);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Erase Connect BootVer"));
        QCOMPARE(ui.connectButton->text(), QStringLiteral("Disconnect"));
        QCOMPARE(LogLines(dlg), (QStringList{QStringLiteral("Device connected"),
                                             QStringLiteral("Bootloader Firmware Version: 200.129")}));

        m_seam->nextFile = QString::fromStdString(TempFirmware(6000));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Program LoadHex Erase Verify Connect EPV BootVer"));

        m_trace.clear();
        QTest::mouseClick(ui.eraseProgVerifyButton, Qt::LeftButton);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsSequenceRunning(), 20000);
        QCOMPARE(m_trace, (QStringList{QStringLiteral("Flash Erased => Connect"),
                                       QStringLiteral("Programming completed => Connect"),
                                       QStringLiteral("Command issued to run application => ") + kAllEight}));
        QCOMPARE(LogLines(dlg).mid(2), (QStringList{QString::fromLatin1(LogText::HexLoaded),
                                                    QString::fromLatin1(LogText::FlashErased),
                                                    QString::fromLatin1(LogText::ProgrammingCompleted),
                                                    QString::fromLatin1(LogText::VerifyOk), QString(),
                                                    QStringLiteral("Command issued to run application")}));
        // The bar ends full (the run command's single attempt).
        QTRY_COMPARE_WITH_TIMEOUT(ui.progressBar->value(), ui.progressBar->maximum(), 5000);

        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        QCOMPARE(ui.connectButton->text(), QStringLiteral("Connect"));
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::DeviceDisconnected));
        QVERIFY(!dlg.Logic().IsLinkOpen(LINK_UDP));
        QVERIFY(!dlg.Logic().IsWorkerRunning());
        QVERIFY(dlg.IsProgressTimerActive()); // Disconnect leaves the timer running
    }

    // A file loaded before Connect starts Erase-Program-Verify by itself after the pause.
    void wholeRunWithFileLoadedBeforeConnect()
    {
        CZentrelDlg& dlg = MakeDialogOnSimulator();
        const CDlgControls ui(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(3000));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        TraceNotifications(dlg);
        QString beforePause;
        dlg.m_pauseHook = [&](int milliseconds)
        {
            beforePause = EnabledButtons(dlg);
            QCOMPARE(milliseconds, 1000);
            QThread::msleep(static_cast<unsigned long>(milliseconds)); // the real blocking pause
        };

        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QCOMPARE(beforePause, QStringLiteral("Program LoadHex Erase Verify Connect EPV BootVer"));
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        QVERIFY(dlg.Logic().IsSequenceRunning());
        QCOMPARE(dlg.Logic().SavedButtons(), uint32_t{0xEF}); // all but Run Application

        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsSequenceRunning(), 20000);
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
        QCOMPARE(ui.connectButton->text(), QStringLiteral("Disconnect"));
    }

    // Disconnect in the middle of a sequence stops it; nothing of it is reported afterwards.
    void disconnectDuringSequence()
    {
        CZentrelDlg& dlg = MakeDialogOnSimulator({"--erase-ms", "1500"});
        const CDlgControls ui(dlg);
        ConnectToDevice(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(256));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QTest::mouseClick(ui.eraseProgVerifyButton, Qt::LeftButton);
        QVERIFY(dlg.Logic().IsSequenceRunning());
        // The erase is on its way (its first attempt shows on the bar), so an answer is due.
        QTRY_VERIFY_WITH_TIMEOUT(
            ui.progressBar->maximum() == FlashStep::Erase.attempts && ui.progressBar->value() >= 1, 10000);
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QVERIFY(!dlg.Logic().IsSequenceRunning());
        QVERIFY(!dlg.Logic().IsWorkerRunning());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
        // Once the simulator answers a request sent after the erase, it has sent the erase's
        // answer too; anything that answer could still set off has had its turn in the loop.
        CSimProbe probe;
        QVERIFY(probe.Send(m_sim->UdpPort()));
        QTRY_VERIFY_WITH_TIMEOUT(probe.Answered(), 10000);
        QCoreApplication::processEvents();
        // The erase was under way: the board may hold no application now.
        QCOMPARE(LogLines(dlg).mid(LogLines(dlg).size() - 2),
                 (QStringList{QString::fromLatin1(LogText::DeviceDisconnected),
                              QString::fromLatin1(kMaybeIncompleteApplication)}));
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));
    }

    void fileStepsAfterRefusedLoad_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("Program") << QStringLiteral("Program");
        QTest::newRow("Verify") << QStringLiteral("Verify");
        QTest::newRow("Erase-Program-Verify") << QStringLiteral("Erase-Program-Verify");
    }

    // A refused load leaves no file: the steps that need one are greyed, and reached anyway
    // they send nothing, so the board keeps the application flashed before.
    void fileStepsAfterRefusedLoad()
    {
        QFETCH(QString, step);
        const std::map<QString, void (CDialogLogic::*)()> handlers = {
            {QStringLiteral("Program"), &CDialogLogic::OnBnClickedProgram},
            {QStringLiteral("Verify"), &CDialogLogic::OnBnClickedVerify},
            {QStringLiteral("Erase-Program-Verify"), &CDialogLogic::OnBnClickedEraseProgVerify},
        };
        const std::string requestLog = MakeTempPath("gui-sim-requests");
        const std::string dump = MakeTempPath("gui-sim-flash");
        m_tempFiles.insert(m_tempFiles.end(), {requestLog, dump});
        CZentrelDlg& dlg = MakeDialogWithAllLinks();
        const CDlgControls ui(dlg);
        UseSimulatorOverUdp(dlg, {"--dump", dump}, requestLog);
        ConnectToDevice(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(2000));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QTest::mouseClick(ui.eraseProgVerifyButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsSequenceRunning(), 20000);
        QVERIFY(LogLines(dlg).contains(QString::fromLatin1(LogText::VerifyOk)));
        const std::vector<uint8_t> flashed = ReadWholeFile(dump); // written before the verify answer
        QVERIFY(!flashed.empty());

        const std::string textFile = MakeTempPath("gui-not-hex") + ".hex";
        m_tempFiles.push_back(textFile);
        std::ofstream(textFile) << "These are release notes, not firmware.\n";
        m_seam->nextFile = QString::fromStdString(textFile);
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::HexLoadFailed));
        QVERIFY(!dlg.Logic().IsHexLoaded());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Erase RunApp Connect BootVer"));

        const CLoaderEngine::Snapshot before = dlg.Logic().EngineSnapshot();
        (dlg.Logic().*handlers.at(step))();
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::NoHexFile));
        QCOMPARE(dlg.Logic().EngineSnapshot().command,
                 before.command); // nothing prepared, so nothing to send
        QVERIFY(!dlg.Logic().IsSequenceRunning());
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Erase RunApp Connect BootVer"));

        // Whatever the window had sent reaches the simulator ahead of this request.
        CSimProbe probe;
        QVERIFY(probe.Send(m_sim->UdpPort()));
        QTRY_VERIFY_WITH_TIMEOUT(probe.Answered(), 10000);
        QCOMPARE(SimRequests(requestLog).count(QStringLiteral("erase")), 1); // the flash's own
        QCOMPARE(m_sim->Stop(), 0);
        QVERIFY(ReadWholeFile(dump) == flashed);
    }

    // The link the engine has open is the one closed, whatever box is ticked now.
    void disconnectAfterSwitchingLink()
    {
        CZentrelDlg& dlg = MakeDialogOnSimulator();
        const CDlgControls ui(dlg);
        const std::set<uint16_t> portsBefore = OwnUdpPorts();
        ConnectToDevice(dlg);
        std::set<uint16_t> linkPorts;
        for (const uint16_t port : OwnUdpPorts())
        {
            if (portsBefore.count(port) == 0)
            {
                linkPorts.insert(port);
            }
        }
        QCOMPARE(linkPorts.size(), size_t{1}); // the UDP link's socket

        QTest::mouseClick(ui.usbEnableButton, Qt::LeftButton);
        QCOMPARE(dlg.Logic().SelectedLink(), LINK_USB_HID);
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::DeviceDisconnected));
        QVERIFY(!dlg.Logic().IsWorkerRunning());
        QVERIFY(!dlg.Logic().IsLinkOpen(LINK_UDP));
        QCOMPARE(OwnUdpPorts().count(*linkPorts.begin()), size_t{0}); // the port is free again
    }

    void noAnswerSaysWhatTheCommandLineSays_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("killMidProgram");
        QTest::addColumn<QString>("failureLine"); // %1: the simulator's port
        QTest::addColumn<QString>("holds");       // what the board is left with
        QTest::newRow("no answer at erase")
            << QStringList{QStringLiteral("--erase-ms"), QStringLiteral("60000")} << false
            << QStringLiteral("erase: no answer from 127.0.0.1:%1 after 3 attempts of 5000 ms")
            << QString::fromLatin1(kMaybeIncompleteApplication);
        QTest::newRow("simulator killed mid-program")
            << QStringList{QStringLiteral("--delay-ms"), QStringLiteral("5")} << true
            << QStringLiteral(
                   "program: no answer from 127.0.0.1:%1 after 3 attempts of 500 ms: the host refused "
                   "the requests (nothing listens on UDP port %1)")
            << QString::fromLatin1(kIncompleteApplication);
    }

    // After the plain no-answer line: which step, where, how often and why, and that the board
    // is left without a whole application.
    void noAnswerSaysWhatTheCommandLineSays()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, killMidProgram);
        QFETCH(QString, failureLine);
        QFETCH(QString, holds);
        std::vector<std::string> args;
        for (const QString& arg : simArgs)
        {
            args.push_back(arg.toStdString());
        }
        CZentrelDlg& dlg = MakeDialogOnSimulator(args);
        const CDlgControls ui(dlg);
        const uint16_t port = m_sim->UdpPort();
        ConnectToDevice(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(40000));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QTest::mouseClick(ui.eraseProgVerifyButton, Qt::LeftButton);
        if (killMidProgram)
        {
            // The bar counts hex lines once programming runs.
            QTRY_VERIFY_WITH_TIMEOUT(
                ui.progressBar->maximum() > FlashStep::Erase.attempts && ui.progressBar->value() > 0, 20000);
            QCOMPARE(m_sim->Stop(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsSequenceRunning(), 40000);
        QCOMPARE(LogLines(dlg).mid(LogLines(dlg).size() - 3),
                 (QStringList{QString::fromLatin1(LogText::NoResponse), failureLine.arg(port), holds}));
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Program LoadHex Erase Verify Connect EPV BootVer"));
    }

    // Disconnect while the program awaits its answer leaves the board half done, and says so
    // (as during the erase, above); after a verified flash the application is whole.
    void disconnectMidStepSaysWhatTheBoardHolds_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("incomplete");
        QTest::newRow("during the program")
            << QStringList{QStringLiteral("--delay-ms"), QStringLiteral("5")} << int{CMD_PROGRAM} << true;
        QTest::newRow("after a verified flash")
            << QStringList{QStringLiteral("--delay-ms"), QStringLiteral("5")} << int{CMD_RUN} << false;
    }

    void disconnectMidStepSaysWhatTheBoardHolds()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(int, command);
        QFETCH(bool, incomplete);
        std::vector<std::string> args;
        for (const QString& arg : simArgs)
        {
            args.push_back(arg.toStdString());
        }
        CZentrelDlg& dlg = MakeDialogOnSimulator(args);
        const CDlgControls ui(dlg);
        ConnectToDevice(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(command == CMD_PROGRAM ? 40000 : 256));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QTest::mouseClick(ui.eraseProgVerifyButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Logic().EngineSnapshot().command == command, 20000);
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QStringList tail = {QString::fromLatin1(LogText::DeviceDisconnected)};
        if (incomplete)
        {
            tail << QString::fromLatin1(kIncompleteApplication);
        }
        QCOMPARE(LogLines(dlg).mid(LogLines(dlg).size() - tail.size()), tail);
    }

    // A worn cell: after "Verification failed" the window names the page that differs, as the
    // command line does, and then starts the application as after every verify answer.
    void failedVerifyNamesTheDifferingPage()
    {
        CZentrelDlg& dlg = MakeDialogOnSimulator({"--stuck-byte", "0x9D001234"});
        const CDlgControls ui(dlg);
        ConnectToDevice(dlg);
        m_seam->nextFile = QString::fromStdString(TempFirmware(8000));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QTest::mouseClick(ui.eraseProgVerifyButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsSequenceRunning(), 40000);
        QCOMPARE(LogLines(dlg).mid(LogLines(dlg).size() - 4),
                 (QStringList{QString::fromLatin1(LogText::VerifyFailed),
                              QStringLiteral("Differs in 0x9D001000-0x9D0013FF (1 KiB), 1 page in all"),
                              QString(), QStringLiteral("Command issued to run application")}));
        QCOMPARE(EnabledButtons(dlg), kAllEight);
    }

    // A silent device: the version command runs out of attempts.
    void noAnswerAtAll()
    {
        CZentrelDlg& dlg = MakeDialogOnSimulator({"--drop", "1"});
        const CDlgControls ui(dlg);
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QCOMPARE(dlg.Logic().SavedButtons(), uint32_t{SAVED_LOAD_HEX | SAVED_CONNECT});
        QTRY_COMPARE_WITH_TIMEOUT(LogLines(dlg).size(), 3, 20000);
        QCOMPARE(
            LogLines(dlg),
            (QStringList{QString::fromLatin1(LogText::PleaseReset), QString::fromLatin1(LogText::NoResponse),
                         QStringLiteral("version: no answer from 127.0.0.1:%1 after 30 attempts of 200 ms")
                             .arg(m_sim->UdpPort())}));
        // Restored (Load Hex File and Connect), then not connected: only Connect stays.
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Connect"));
        QCOMPARE(ui.connectButton->text(), QStringLiteral("Connect"));
        QVERIFY(!dlg.Logic().IsConnected());
        QVERIFY(dlg.Logic().IsLinkOpen(LINK_UDP)); // the link stays open, the worker runs
        QVERIFY(dlg.Logic().IsWorkerRunning());
        QTRY_COMPARE_WITH_TIMEOUT(ui.progressBar->value(), 30, 5000); // 30 of 30 attempts used
        QCOMPARE(ui.progressBar->maximum(), 30);
    }

    // The engine's report of a device that failed mid-read reaches the logic's removal rule,
    // queued to the window's thread.
    void deviceLostFromEngine()
    {
        CZentrelDlg& dlg = MakeDialogOnSimulator();
        dlg.Logic().m_deviceMatchHook = [](LinkKind, const std::string& device)
        { return device == "/dev/hidraw-test"; };
        ConnectToDevice(dlg);
        CDialogSink sink(&dlg);
        std::thread worker([&sink] { sink.PostDeviceLost("/dev/hidraw-test"); });
        worker.join();
        QVERIFY(dlg.Logic().IsConnected()); // nothing happens before the window's loop runs
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsConnected(), 5000);
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::DeviceDisconnected));
    }

    void exitWhileConnected_data()
    {
        QTest::addColumn<bool>("stopSignal");
        QTest::newRow("Exit, Yes") << false;
        QTest::newRow("stop signal") << true;
    }

    // Both ways out stop the worker and close the link before the window goes; only the
    // operator is asked.
    void exitWhileConnected()
    {
        QFETCH(bool, stopSignal);
        CZentrelDlg& dlg = MakeDialogOnSimulator();
        ConnectToDevice(dlg);
        QVERIFY(dlg.Logic().IsWorkerRunning());
        m_seam->answer = true;
        if (stopSignal)
        {
            dlg.Logic().Exit();
        }
        else
        {
            dlg.reject();
        }
        QCOMPARE(m_seam->asked.size(), stopSignal ? 0 : 1);
        QVERIFY(!dlg.isVisible());
        QVERIFY(!dlg.Logic().IsWorkerRunning());
        QVERIFY(!dlg.Logic().IsLinkOpen(LINK_UDP));
    }

    // A list without a selection falls back to the default positions; over a pseudo-terminal
    // that is the explicit device at 115200 baud.
    void serialComboWithoutSelection()
    {
        m_sim = std::make_unique<CSimProcess>();
        QVERIFY(m_sim->Start({"--pty", "--quiet"}));
        ZentrelOptions options;
        options.allLinks = true;
        options.serialDevice = m_sim->PtyPath();
        CZentrelDlg& dlg = MakeDialog(options);
        const CDlgControls ui(dlg);
        dlg.show();
        QTest::mouseClick(ui.serialEnableButton, Qt::LeftButton);
        ui.comPortCombo->setCurrentIndex(-1);
        ui.baudRateCombo->setCurrentIndex(-1);
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QVERIFY(m_seam->shown.empty());
        QVERIFY(dlg.Logic().IsLinkOpen(LINK_SERIAL));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Logic().IsConnected(), 10000);
        QVERIFY(!ui.comPortCombo->isEnabled());
    }
};

QTEST_MAIN(ZentrelRunsTest)
#include "zentreldlg_runs_test.moc"
