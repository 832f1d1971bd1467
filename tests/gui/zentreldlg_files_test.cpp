// A hex file that reaches the window other than through Load Hex File's dialog: dropped on the
// window or named on the command line. Either goes the way Load Hex File goes; the file
// dialog opens where the last file was. Runs end with a verified flash into the simulator.
#include "zentreldlg_support.h"

#include "app/ZentrelApp.h"
#include "common/LogTexts.h"
#include "common/Version.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

namespace
{
const QString kGoodFile = QStringLiteral("good");
const QString kBadChecksum = QStringLiteral(":020000041D00DD\n:0400000001020304F1\n");
const QString kNothingInWindow = QStringLiteral(":020000041FC01B\n:0400000001020304F2\n");

// What a load leaves behind: the log, the boxes, the buttons and whether a file is loaded.
QString Outcome(const CZentrelDlg& dlg, const CFakeSeam& seam)
{
    QStringList boxes;
    for (const ShownBox& box : seam.shown)
    {
        boxes << QStringLiteral("%1|%2|%3").arg(box.caption, box.text).arg(int(box.icon));
    }
    return QStringLiteral("log: %1; boxes: %2; buttons: %3; loaded: %4; title: %5")
        .arg(LogLines(dlg).join(QLatin1Char('/')), boxes.join(QLatin1Char('/')), EnabledButtons(dlg))
        .arg(dlg.Logic().IsHexLoaded())
        .arg(dlg.windowTitle());
}

// A drag over `target` and, when it was taken, the drop; true when the drop was taken.
bool DragAndDrop(QWidget* target, const QMimeData& data)
{
    QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
    {
        return false;
    }
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents(); // the load runs once the drop has been answered
    return drop.isAccepted();
}

void DropFile(QWidget* target, const QString& path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QVERIFY(DragAndDrop(target, data));
}

QSettings LoaderSettings()
{
    return QSettings(QStringLiteral("tovik"), QStringLiteral("tovik-loader"));
}
} // namespace

class ZentrelFilesTest : public QObject, private CDialogRig
{
    Q_OBJECT

private:
    // A file of the given content, or a flashable firmware for kGoodFile.
    QString FileOf(const QString& content, const QString& folder = QString())
    {
        if (content == kGoodFile && folder.isEmpty())
        {
            return QString::fromStdString(TempFirmware(4000));
        }
        const std::string path = folder.isEmpty()
                                     ? MakeTempPath("gui-file") + ".hex"
                                     : QDir(folder).filePath(QStringLiteral("firmware.hex")).toStdString();
        m_tempFiles.push_back(path);
        const std::vector<uint8_t> data = MakeSampleFirmware(512, 7);
        std::ofstream(path, std::ios::binary)
            << (content == kGoodFile ? WriteIntelHex(data.data(), data.size(), 0x1D000000)
                                     : content.toStdString());
        return QString::fromStdString(path);
    }

    // A fresh window, the previous one gone first.
    CZentrelDlg& FreshDialog(const ZentrelOptions& options = {})
    {
        m_dlg.reset();
        m_seam.reset();
        return MakeDialog(options);
    }

    static void WaitForLoad(const CZentrelDlg& dlg)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!LogLines(dlg).isEmpty(), 5000);
    }

private slots:
    void init() { LoaderSettings().clear(); }
    void cleanup() { Reset(); }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitStatus"); // -1: the window runs
        QTest::addColumn<QString>("hexFile");
        QTest::addColumn<bool>("allLinks");
        QTest::addColumn<QString>("output"); // the start of what is printed
        QTest::newRow("nothing") << QStringList{} << -1 << QString() << false << QString();
        QTest::newRow("a file") << QStringList{QStringLiteral("/tmp/fw.hex")} << -1
                                << QStringLiteral("/tmp/fw.hex") << false << QString();
        QTest::newRow("options and a file")
            << QStringList{QStringLiteral("--all-links"), QStringLiteral("fw.hex")} << -1
            << QStringLiteral("fw.hex") << true << QString();
        QTest::newRow("two files") << QStringList{QStringLiteral("a.hex"), QStringLiteral("b.hex")} << 2
                                   << QString() << false
                                   << QStringLiteral("tovik-loader: unexpected argument 'b.hex'");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << QString() << false
                                        << QStringLiteral("tovik-loader: Unknown option 'bogus'");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QString() << false
                                 << QStringLiteral("tovik-loader " TOVIK_VERSION "\n");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QString() << false
                              << QStringLiteral("Usage: tovik-loader [options] [FILE]\n");
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitStatus);
        QFETCH(QString, hexFile);
        QFETCH(bool, allLinks);
        QFETCH(QString, output);
        const LoaderCommandLine parsed =
            ParseLoaderCommandLine(QStringList{QStringLiteral("/usr/bin/tovik-loader")} + arguments);
        QCOMPARE(parsed.exitNow, exitStatus >= 0);
        QCOMPARE(parsed.exitNow ? parsed.exitStatus : -1, exitStatus);
        QCOMPARE(parsed.options.hexFile, hexFile);
        QCOMPARE(parsed.options.allLinks, allLinks);
        QVERIFY2(parsed.output.startsWith(output), qPrintable(parsed.output));
    }

    // The manual pages are made from --help and --version at build time, where there is no display.
    void helpAndVersionWithoutDisplay()
    {
        for (const QString& option : {QStringLiteral("--version"), QStringLiteral("--help")})
        {
            QProcess loader;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("DISPLAY"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            loader.setProcessEnvironment(environment);
            loader.start(QStringLiteral(TOVIK_LOADER_PATH), {option});
            QVERIFY(loader.waitForFinished(30000));
            QCOMPARE(loader.exitStatus(), QProcess::NormalExit);
            QCOMPARE(loader.exitCode(), 0);
            const QString printed = QString::fromLocal8Bit(loader.readAllStandardOutput());
            QVERIFY2(printed.startsWith(option == QStringLiteral("--version")
                                            ? QStringLiteral("tovik-loader " TOVIK_VERSION "\n")
                                            : QStringLiteral("Usage: tovik-loader [options] [FILE]\n")),
                     qPrintable(printed));
        }
    }

    void drops_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("onField"); // dropped over the VID field rather than the window
        QTest::addColumn<bool>("loadHexEnabled");
        QTest::addColumn<bool>("taken");
        const QString hex = QStringLiteral("file:///tmp/firmware.hex");
        QTest::newRow("a hex file") << QStringList{hex} << QString() << false << true << true;
        QTest::newRow("upper-case extension")
            << QStringList{QStringLiteral("file:///tmp/FIRMWARE.HEX")} << QString() << false << true << true;
        QTest::newRow("over a field") << QStringList{hex} << QString() << true << true << true;
        QTest::newRow("another kind of file")
            << QStringList{QStringLiteral("file:///tmp/notes.txt")} << QString() << false << true << false;
        QTest::newRow("another kind over a field")
            << QStringList{QStringLiteral("file:///tmp/notes.txt")} << QString() << true << true << false;
        QTest::newRow("two files") << QStringList{hex, QStringLiteral("file:///tmp/other.hex")} << QString()
                                   << false << true << false;
        QTest::newRow("not a local file") << QStringList{QStringLiteral("https://example.org/firmware.hex")}
                                          << QString() << false << true << false;
        QTest::newRow("text") << QStringList{} << QStringLiteral("firmware.hex") << false << true << false;
        QTest::newRow("while Load Hex File is disabled")
            << QStringList{hex} << QString() << false << false << false;
    }

    // Only one local .hex file is taken, and only while Load Hex File could be pressed.
    void drops()
    {
        QFETCH(QStringList, urls);
        QFETCH(QString, text);
        QFETCH(bool, onField);
        QFETCH(bool, loadHexEnabled);
        QFETCH(bool, taken);
        CZentrelDlg& dlg = MakeDialog();
        const CDlgControls ui(dlg);
        dlg.show();
        if (!loadHexEnabled)
        {
            dlg.Logic().EnableOperationButtons(false);
        }
        QMimeData data;
        QList<QUrl> list;
        for (const QString& url : urls)
        {
            list << QUrl(url);
        }
        if (!list.isEmpty())
        {
            data.setUrls(list);
        }
        if (!text.isEmpty())
        {
            data.setText(text);
        }
        const QString vidBefore = ui.vidEdit->text();
        const bool dropped = DragAndDrop(onField ? static_cast<QWidget*>(ui.vidEdit) : &dlg, data);
        QCOMPARE(dropped, taken);
        // A taken drop always ends in a load attempt (this file does not exist: it fails).
        QCOMPARE(LogLines(dlg),
                 taken ? QStringList{QString::fromLatin1(LogText::HexLoadFailed)} : QStringList());
        QCOMPARE(ui.vidEdit->text(), vidBefore);
    }

    void sameAsLoadHexFile_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("a flashable file") << kGoodFile << QString::fromLatin1(LogText::HexLoaded);
        QTest::newRow("bad checksum") << kBadChecksum << QString::fromLatin1(LogText::HexLoadFailed);
        QTest::newRow("nothing in the flash window")
            << kNothingInWindow << QString::fromLatin1(LogText::HexLoadFailed);
    }

    // Dropped or named on the command line, a file leaves the same log, boxes and buttons as
    // the same file chosen through Load Hex File.
    void sameAsLoadHexFile()
    {
        QFETCH(QString, content);
        QFETCH(QString, logLine);
        const QString path = FileOf(content);

        CZentrelDlg& byButton = FreshDialog();
        m_seam->nextFile = path;
        QTest::mouseClick(CDlgControls(byButton).loadHexButton, Qt::LeftButton);
        const QString expected = Outcome(byButton, *m_seam);
        QCOMPARE(LogLines(byButton), QStringList{logLine});
        QCOMPARE(m_seam->shown.size(), size_t(content == kGoodFile ? 0 : 1));
        // The caption names the project's version, then the file loaded.
        const QString caption = QStringLiteral("Tovik Firmware Loader V") +
                                QStringLiteral(TOVIK_VERSION).section(QLatin1Char('.'), 0, 1);
        QCOMPARE(byButton.windowTitle(), content == kGoodFile
                                             ? caption + QStringLiteral(" - ") + QFileInfo(path).fileName()
                                             : caption);

        CZentrelDlg& byDrop = FreshDialog();
        byDrop.show();
        DropFile(&byDrop, path);
        QCOMPARE(Outcome(byDrop, *m_seam), expected);

        ZentrelOptions options;
        options.hexFile = path;
        CZentrelDlg& byArgument = FreshDialog(options);
        byArgument.show();
        WaitForLoad(byArgument);
        QCOMPARE(Outcome(byArgument, *m_seam), expected);
    }

    // Dropped while connected: the buttons Load Hex File enables, then a verified flash.
    void dropThenVerifiedFlash()
    {
        ZentrelOptions options;
        options.allLinks = true;
        CZentrelDlg& dlg = MakeDialog(options);
        const CDlgControls ui(dlg);
        UseSimulatorOverUdp(dlg);
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Logic().IsConnected(), 10000);

        DropFile(ui.consoleEdit->viewport(), FileOf(kGoodFile));
        QCOMPARE(LogLines(dlg).last(), QString::fromLatin1(LogText::HexLoaded));
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("Program LoadHex Erase Verify Connect EPV BootVer"));
        QTest::mouseClick(ui.eraseProgVerifyButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsSequenceRunning(), 20000);
        QCOMPARE(LogLines(dlg).mid(3, 3), (QStringList{QString::fromLatin1(LogText::FlashErased),
                                                       QString::fromLatin1(LogText::ProgrammingCompleted),
                                                       QString::fromLatin1(LogText::VerifyOk)}));
        QCOMPARE(EnabledButtons(dlg), kAllEight);
    }

    // Started with a file: loaded once the window runs, and Connect flashes it by itself.
    void fileArgumentThenVerifiedFlash()
    {
        ZentrelOptions options;
        options.allLinks = true;
        options.hexFile = FileOf(kGoodFile);
        CZentrelDlg& dlg = MakeDialog(options);
        const CDlgControls ui(dlg);
        UseSimulatorOverUdp(dlg);
        WaitForLoad(dlg);
        QCOMPARE(LogLines(dlg), QStringList{QString::fromLatin1(LogText::HexLoaded)});
        QCOMPARE(EnabledButtons(dlg), QStringLiteral("LoadHex Connect"));

        QTest::mouseClick(ui.connectButton, Qt::LeftButton); // with the real pause, as an operator sees it
        QVERIFY(dlg.Logic().IsSequenceRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Logic().IsSequenceRunning(), 20000);
        QVERIFY2(LogLines(dlg).contains(QString::fromLatin1(LogText::VerifyOk)),
                 qPrintable(LogLines(dlg).join(QLatin1Char('/'))));
        QCOMPARE(ui.connectButton->text(), QStringLiteral("Disconnect"));
    }

    // The file dialog opens where the last file was, chosen, dropped or named; nothing else of
    // the last run is kept.
    void fileDialogOpensWhereLastFileWas()
    {
        QTemporaryDir chosenFolder;
        QTemporaryDir droppedFolder;
        QTemporaryDir namedFolder;
        QVERIFY(chosenFolder.isValid() && droppedFolder.isValid() && namedFolder.isValid());

        CZentrelDlg& first = FreshDialog();
        const CDlgControls ui(first);
        first.show();
        m_seam->nextFile = FileOf(kGoodFile, chosenFolder.path());
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(m_seam->folders, QStringList{QString()}); // nothing kept yet: the current folder
        m_seam->nextFile.clear();
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton); // cancelled: the folder stays
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(m_seam->folders.mid(1), (QStringList{chosenFolder.path(), chosenFolder.path()}));
        DropFile(&first, FileOf(kBadChecksum, droppedFolder.path()));
        QTest::mouseClick(ui.loadHexButton, Qt::LeftButton);
        QCOMPARE(m_seam->folders.last(), droppedFolder.path());
        ui.vidEdit->setText(QStringLiteral("0x1234"));

        ZentrelOptions options;
        options.hexFile = FileOf(kGoodFile, namedFolder.path());
        CZentrelDlg& second = FreshDialog(options);
        WaitForLoad(second);
        QTest::mouseClick(CDlgControls(second).loadHexButton, Qt::LeftButton);
        QCOMPARE(m_seam->folders, QStringList{namedFolder.path()});
        // A fresh start shows the defaults.
        QCOMPARE(CDlgControls(second).vidEdit->text(), QStringLiteral("0x4D8"));
        QCOMPARE(second.Logic().SelectedLink(), LINK_USB_HID);
    }
};

QTEST_MAIN(ZentrelFilesTest)
#include "zentreldlg_files_test.moc"
