// The window's Erase-Program-Verify and the command line's flash sequence follow one step
// chain: against one simulator, each sends the same requests in the same order, on a clean run
// and on each way a run fails, the narrowing of a failed verify included.
#include "zentreldlg_support.h"

#include "links/LinkFactory.h"
#include "protocol/FlashDriver.h"

namespace
{
// Runs one flash job twice against the same simulator over UDP, first through the window's buttons
// and then through the sequence with an engine of its own, and compares the requests the simulator
// logged. A probe closes each half: once it is answered, the log holds what was sent before it.
// Both halves share one log, so the second is found by counting past the first and its probe. The
// observer drops log lines because requests alone are compared.
class CQuietObserver final : public IFlashObserver
{
public:
    void OnLog(const std::string&, bool) override {}
};
} // namespace

class ZentrelChainTest : public QObject, private CDialogRig
{
    Q_OBJECT

private:
    // Waits until the simulator has taken every request sent so far, then returns its requests
    // without the probe's own.
    QStringList RequestsSoFar(const std::string& requestLog)
    {
        CSimProbe probe;
        if (!probe.Send(m_sim->UdpPort()))
        {
            // An error text takes the place of the requests, so the later comparison fails and
            // shows the reason.
            return {QStringLiteral("probe not sent")};
        }
        if (!QTest::qWaitFor([&probe] { return probe.Answered(); }, 10000))
        {
            return {QStringLiteral("probe not answered")};
        }
        QStringList requests = SimRequests(requestLog);
        // The probe went out last, so its request is the last entry. It is removed from this copy
        // and stays in the log file.
        requests.removeLast();
        return requests;
    }

private slots:
    void cleanup() { Reset(); }

    void sameRequestsAsTheSequence_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QString>("lastRequest");
        QTest::newRow("clean run") << QStringList() << QStringLiteral("run");
        // The number after --mute is the command that gets no answer: 2 erase, 3 program, 4
        // verify.
        QTest::newRow("no answer at erase")
            << QStringList{QStringLiteral("--mute"), QStringLiteral("2")} << QStringLiteral("erase");
        QTest::newRow("no answer at program")
            << QStringList{QStringLiteral("--mute"), QStringLiteral("3")} << QStringLiteral("program");
        QTest::newRow("no answer at verify")
            << QStringList{QStringLiteral("--mute"), QStringLiteral("4")} << QStringLiteral("verify");
        // A wrong byte spoils the verdict but does not end the chain, so the run request still
        // comes last.
        QTest::newRow("verify failed")
            << QStringList{QStringLiteral("--stuck-byte"), QStringLiteral("0x9D000010")}
            << QStringLiteral("run");
    }

    void sameRequestsAsTheSequence()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QString, lastRequest);
        std::vector<std::string> args;
        for (const QString& arg : simArgs)
        {
            args.push_back(arg.toStdString());
        }
        const std::string requestLog = MakeTempPath("gui-chain-requests");
        m_tempFiles.push_back(requestLog);
        const std::string firmware = TempFirmware(3000);

        CZentrelDlg& dlg = MakeDialogWithAllLinks();
        const CDlgControls ui(dlg);
        UseSimulatorOverUdp(dlg, args, requestLog);
        ConnectToDevice(dlg);
        m_seam->nextFile = QString::fromStdString(firmware);
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QTest::mouseClick(ui.eraseProgVerifyButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsSequenceRunning(), 40000);
        QTRY_COMPARE_WITH_TIMEOUT(dlg.Logic().EngineSnapshot().attemptsLeft, uint16_t{0},
                                  5000); // the run sent too
        const QStringList byWindow = RequestsSoFar(requestLog);
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QVERIFY(!dlg.Logic().IsWorkerRunning());

        CLoaderEngine engine;
        CQuietObserver observer;
        {
            CFlashDriver sequence(engine, observer);
            QVERIFY(engine.LoadHexFile(firmware));
            QCOMPARE(sequence.Open(MakeLink(LinkSettings::Udp(m_sim->UdpPort(), htonl(INADDR_LOOPBACK)))),
                     FlashOutcome::Ok);
            QCOMPARE(sequence.Version(), FlashOutcome::Ok);
            VerifyResult result;
            sequence.Flash(true, result); // the window starts the application whatever the verdict
        }
        // After the window's requests and the probe that closed them.
        const QStringList bySequence = RequestsSoFar(requestLog).mid(byWindow.size() + 1);

        QCOMPARE(byWindow.value(0), QStringLiteral("version"));
        QCOMPARE(byWindow.value(1), QStringLiteral("erase"));
        QCOMPARE(byWindow.last(), lastRequest);
        for (qsizetype i = 0; i < qMax(byWindow.size(), bySequence.size()); ++i)
        {
            QVERIFY2(byWindow.value(i) == bySequence.value(i),
                     qPrintable(QStringLiteral("request %1: the window sent %2, the sequence %3")
                                    .arg(i)
                                    .arg(byWindow.value(i), bySequence.value(i))));
        }
    }
};

QTEST_MAIN(ZentrelChainTest)
#include "zentreldlg_chain_test.moc"
