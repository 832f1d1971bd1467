#pragma once
// tovik-loader.exe's switches: the Qt program's, so that a script drives either window alike.
#include "winapp/LoaderWindow.h"

#include <string>
#include <vector>

struct LoaderCommandLine
{
    LoaderWindowOptions window;
    bool checkLayout = false;
    bool exitNow = false;
    int exitStatus = 0;
    std::string output; // printed before an early exit: on standard output for 0, else on error
};

// The usage text, as the Qt program prints it.
extern const char LOADER_USAGE[];

// `arguments` without the program's name, as UTF-8.
LoaderCommandLine ParseLoaderCommandLine(const std::vector<std::string>& arguments);
