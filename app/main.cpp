/*
 * Calls AnswerWithoutDisplay before constructing the application, then parses the command line;
 * either may end the run with its own exit status.
 */
#include "app/ModalSeam.h"
#include "app/ZentrelApp.h"

int main(int argc, char** argv)
{
    int exitStatus = 0;
    if (CZentrelApp::AnswerWithoutDisplay(argc, argv, exitStatus))
    {
        return exitStatus;
    }
    CZentrelApp app(argc, argv);
    if (!app.ParseCommandLine(exitStatus))
    {
        return exitStatus;
    }
    CModalSeam seam;
    app.InitInstance(seam);
    return 0;
}
