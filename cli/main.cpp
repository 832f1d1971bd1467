#include "cli/FlashTool.h"

int main(int argc, char** argv)
{
    return RunFlashTool(argc, argv);
}
