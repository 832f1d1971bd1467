// tovik-bootsim: the simulated bootloader as a real peer over UDP or a pseudo-terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/Version.h"
#include "sim/BootSimArgs.h"
#include "sim/SimHost.h"
#include "sim/SimHostSystem.h"

namespace
{
// The help or version text; a standard output that cannot take it (a full disk, a closed
// pipe) fails the program, as a lost output must not read as a success.
int PrintText(const std::string& text)
{
    errno = 0;
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    std::fprintf(stderr, "tovik-bootsim: cannot write to standard output: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    SetUpOutput();
    const std::vector<std::string> args(argv + 1, argv + argc);
    SimConfig config;
    std::string error;
    switch (ParseSimArgs(args, config, error))
    {
    case SimParse::Help:
        return PrintText(SimUsage("tovik-bootsim"));
    case SimParse::Version:
        return PrintText("tovik-bootsim " TOVIK_VERSION "\n");
    case SimParse::Error:
        std::fprintf(stderr, "tovik-bootsim: %s\n", error.c_str());
        return SIM_EXIT_SETUP;
    case SimParse::Ok:
        break;
    }
    return RunSimHost(config);
}
