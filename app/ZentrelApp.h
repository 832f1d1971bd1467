#pragma once
#include "app/ZentrelDlg.h"

#include <QApplication>
#include <QString>

class CModalSeam;

// Owns the QApplication for the life of the process: runs the main window modally and
// lets the program end as soon as it closes.
class CZentrelApp
{
public:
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
    QApplication m_app;
    ZentrelOptions m_options;
    QString m_screenshotPath;
};
