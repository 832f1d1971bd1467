#include "app/ModalSeam.h"
#include "app/ZentrelApp.h"

int main(int argc, char** argv)
{
    CZentrelApp app(argc, argv);
    int exitStatus = 0;
    if (!app.ParseCommandLine(exitStatus))
    {
        return exitStatus;
    }
    CModalSeam seam;
    app.InitInstance(seam);
    return 0;
}
