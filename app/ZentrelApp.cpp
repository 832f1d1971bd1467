#include "app/ZentrelApp.h"
#include "common/Version.h"

#include "app/ModalSeam.h"

#include <QCommandLineParser>
#include <QFile>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

CZentrelApp::CZentrelApp(int& argc, char** argv) : m_app(argc, argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVIK_VERSION));
    // The run ends when dialog.exec() returns in InitInstance, not when Qt sees the last window
    // close.
    QApplication::setQuitOnLastWindowClosed(false);
}

CZentrelApp::~CZentrelApp() = default;

namespace
{
// The usage line names the program as it is installed, not the path it was started from.
QString HelpText(const QCommandLineParser& parser)
{
    QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    // Replaces the parser's first line and keeps the rest from its line break on.
    return QStringLiteral("Usage: tovik-loader [options] [FILE]") + text.mid(lineEnd);
}

void Print(const LoaderCommandLine& commandLine)
{
    std::fputs(qPrintable(commandLine.output), commandLine.exitStatus == 0 ? stdout : stderr);
}

void DefineOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Tovik Firmware Loader: puts Intel HEX firmware into the device's bootloader."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption allLinks(
        QStringLiteral("all-links"),
        QStringLiteral("Show the serial port and Ethernet settings as well as USB."));
    const QCommandLineOption serialDevice(
        QStringLiteral("serial-device"),
        QStringLiteral("Put DEVICE (e.g. a pseudo-terminal) at the top of the serial port list."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Debugging: save a picture of the window to FILE and quit."), QStringLiteral("FILE"));
    parser.addOption(allLinks);
    parser.addOption(serialDevice);
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Intel HEX file to load at start, as Load Hex File would."),
                                 QStringLiteral("[FILE]"));
}
} // namespace

LoaderCommandLine ParseLoaderCommandLine(const QStringList& arguments)
{
    LoaderCommandLine result;
    QCommandLineParser parser;
    DefineOptions(parser);
    // Unlike process(), parse() neither prints nor ends the program on an error. The error is
    // tested first, so a bad option next to --help gives status 2 and not the help.
    if (!parser.parse(arguments))
    {
        result.exitNow = true;
        result.exitStatus = 2;
        result.output = QStringLiteral("tovik-loader: %1\n").arg(parser.errorText());
        return result;
    }
    if (parser.isSet(QStringLiteral("help-all")))
    {
        result.exitNow = true;
        result.qtOptionsHelp = true; // Qt's options are known to the QApplication only
        return result;
    }
    if (parser.isSet(QStringLiteral("help")))
    {
        result.exitNow = true;
        result.output = HelpText(parser);
        return result;
    }
    if (parser.isSet(QStringLiteral("version")))
    {
        result.exitNow = true;
        result.output = QStringLiteral("tovik-loader %1\n").arg(QStringLiteral(TOVIK_VERSION));
        return result;
    }
    // Tested after help and version, so both still answer when there are too many file names.
    if (parser.positionalArguments().size() > 1)
    {
        result.exitNow = true;
        result.exitStatus = 2;
        result.output = QStringLiteral("tovik-loader: unexpected argument '%1'\n")
                            .arg(parser.positionalArguments().at(1));
        return result;
    }
    result.options.allLinks = parser.isSet(QStringLiteral("all-links"));
    result.options.serialDevice =
        QFile::encodeName(parser.value(QStringLiteral("serial-device"))).toStdString();
    // value(0) gives an empty string when no file was named, where at(0) would need one to exist.
    result.options.hexFile = parser.positionalArguments().value(0);
    result.screenshotPath = parser.value(QStringLiteral("screenshot"));
    return result;
}

bool CZentrelApp::AnswerWithoutDisplay(int argc, char** argv, int& exitStatus)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
    {
        // The program name goes in too, because parse() skips the first entry.
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const LoaderCommandLine commandLine = ParseLoaderCommandLine(arguments);
    // An error may be an option of Qt's own, which only the QApplication knows.
    if (!commandLine.exitNow || commandLine.exitStatus != 0 || commandLine.qtOptionsHelp)
    {
        // With "-platform offscreen --help" the first pass fails on -platform; once the
        // QApplication has removed that option, ParseCommandLine answers the help.
        return false;
    }
    Print(commandLine);
    exitStatus = 0;
    return true;
}

bool CZentrelApp::ParseCommandLine(int& exitStatus)
{
    const LoaderCommandLine commandLine = ParseLoaderCommandLine(QCoreApplication::arguments());
    if (commandLine.qtOptionsHelp)
    {
        QCommandLineParser parser;
        DefineOptions(parser);
        parser.process(m_app); // prints the help with Qt's options and ends the program
    }
    if (commandLine.exitNow)
    {
        Print(commandLine);
        exitStatus = commandLine.exitStatus;
        return false;
    }
    m_options = commandLine.options;
    m_screenshotPath = commandLine.screenshotPath;
    return true;
}

bool CZentrelApp::InitInstance(CModalSeam& seam)
{
    CZentrelDlg dialog(seam, m_options);
    if (!m_screenshotPath.isEmpty())
    {
        QTimer::singleShot(700, &dialog,
                           [&dialog, this]
                           {
                               if (!dialog.grab().save(m_screenshotPath))
                               {
                                   std::fprintf(stderr, "tovik-loader: cannot write %s\n",
                                                qPrintable(m_screenshotPath));
                               }
                               dialog.done(QDialog::Rejected);
                           });
    }
    m_stopSignals.Watch(&dialog,
                        [&dialog]
                        {
                            dialog.Logic().Exit();
                            // A box open over the window runs an event loop of its own, and an
                            // answer to it may open the next: exit() ends every loop and lets
                            // no new one run, so no box holds the program up.
                            QCoreApplication::exit(0);
                        });
    dialog.exec();
    return false;
}
