#pragma once
#include "app/StopSignals.h"
#include "app/ZentrelDlg.h"

#include <QApplication>
#include <QString>
#include <QStringList>

class CModalSeam;

// What the command line asks for. Read without a QApplication, so that --help and --version
// answer where there is no display (the manual page is made from them at build time).
struct LoaderCommandLine
{
    ZentrelOptions options;
    QString screenshotPath;
    bool exitNow = false; // --help, --version or a bad command line: print `output` and end
    int exitStatus = 0;
    QString output;             // on standard output for status 0, on standard error otherwise
    bool qtOptionsHelp = false; // --help-all: Qt's own options too, which need the QApplication
};
LoaderCommandLine ParseLoaderCommandLine(const QStringList& arguments);

// Owns the QApplication for the life of the process: runs the main window modally and
// lets the program end as soon as it closes.
class CZentrelApp
{
public:
    // Answers --help and --version before the window system is touched; true (with the exit
    // status) when it has. Anything else waits for the QApplication, which takes its own
    // options (-platform, -style ...) out of the command line first.
    static bool AnswerWithoutDisplay(int argc, char** argv, int& exitStatus);

    CZentrelApp(int& argc, char** argv);
    ~CZentrelApp();
    CZentrelApp(const CZentrelApp&) = delete;
    CZentrelApp& operator=(const CZentrelApp&) = delete;

    // Reads the command line; false (with the exit status) when the program should end at once.
    bool ParseCommandLine(int& exitStatus);
    // Runs the window; always false, so no message loop follows it.
    bool InitInstance(CModalSeam& seam);

    const ZentrelOptions& Options() const { return m_options; }

private:
    CStopSignals m_stopSignals; // before m_app: the signals are blocked before any thread starts
    QApplication m_app;
    ZentrelOptions m_options;
    QString m_screenshotPath;
};
