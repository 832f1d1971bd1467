/*
 * Hands the arguments to the tool; `start` owns them until it returns.
 */
#include "cli/FlashTool.h"
#include "cli/ProgramStart.h"

int main(int argc, char** argv)
{
    const CProgramStart start(argc, argv);
    return RunFlashTool(start.Argc(), start.Argv());
}
