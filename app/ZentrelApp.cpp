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
    QApplication::setQuitOnLastWindowClosed(false);
}

CZentrelApp::~CZentrelApp() = default;

bool CZentrelApp::ParseCommandLine(int& exitStatus)
{
    QCommandLineParser parser;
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
    if (!parser.parse(QCoreApplication::arguments()))
    {
        std::fprintf(stderr, "tovik-loader: %s\n", qPrintable(parser.errorText()));
        exitStatus = 2;
        return false;
    }
    if (parser.isSet(QStringLiteral("help")))
    {
        std::fputs(qPrintable(parser.helpText()), stdout);
        exitStatus = 0;
        return false;
    }
    if (parser.isSet(QStringLiteral("version")))
    {
        std::printf("tovik-loader %s\n", TOVIK_VERSION);
        exitStatus = 0;
        return false;
    }
    if (!parser.positionalArguments().isEmpty())
    {
        std::fprintf(stderr, "tovik-loader: unexpected argument '%s'\n",
                     qPrintable(parser.positionalArguments().first()));
        exitStatus = 2;
        return false;
    }
    m_options.allLinks = parser.isSet(allLinks);
    m_options.serialDevice = QFile::encodeName(parser.value(serialDevice)).toStdString();
    m_screenshotPath = parser.value(screenshot);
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
    dialog.exec();
    return false;
}
