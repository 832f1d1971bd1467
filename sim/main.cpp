// tovik-bootsim: the simulated bootloader as a real peer over UDP or a pseudo-terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "common/Version.h"
#include "sim/BootSimArgs.h"
#include "sim/SimHost.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    SimConfig config;
    std::string error;
    switch (ParseSimArgs(args, config, error))
    {
    case SimParse::Help:
        std::fputs(SimUsage("tovik-bootsim").c_str(), stdout);
        return 0;
    case SimParse::Version:
        std::puts("tovik-bootsim " TOVIK_VERSION);
        return 0;
    case SimParse::Error:
        std::fprintf(stderr, "tovik-bootsim: %s\n", error.c_str());
        return SIM_EXIT_SETUP;
    case SimParse::Ok:
        break;
    }
    return RunSimHost(config);
}
