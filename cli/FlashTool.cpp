#include "cli/FlashTool.h"
#include "cli/DeviceReport.h"
#include "cli/FlashBoards.h"
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "cli/StopSignal.h"
#include "cli/Terminal.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{
// A run whose output was lost must not look like a success to the script that reads it.
int CheckedExit(int exitCode, int outputError)
{
    if (outputError == 0)
        return exitCode;
    std::fprintf(stderr, "tovik-flash: cannot write to standard output: %s\n", std::strerror(outputError));
    return exitCode == EXIT_OK ? EXIT_FAILED : exitCode;
}
} // namespace

int RunFlashTool(int argc, const char* const* argv, IHidBackend* hid)
{
    FlashOptions options;
    const ParseResult parsed = ParseFlashOptions(argc, argv, options);
    if (!parsed.proceed)
    {
        // --help and --version print through std::cout.
        errno = 0;
        std::cout.flush();
        const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout;
        return CheckedExit(parsed.exitCode, failed ? (errno != 0 ? errno : EIO) : 0);
    }

    PrepareOutputStreams();
    InstallStopSignals();
    // The bar redraws in place: only for a person watching, and not mixed with a frame trace.
    const bool progressBar = IsTerminal(stderr) && !options.trace;
    CFlashOutput output(options.json, options.quiet, progressBar);

    int exitCode = EXIT_OK;
    switch (options.command)
    {
    case FlashCommand::List:
        exitCode = ListDevices(options, hid, SerialPorts(), output);
        break;
    case FlashCommand::Info:
        exitCode = ReportHexFile(options, output);
        break;
    default:
        exitCode = RunBoards(options, output, hid);
        break;
    }
    return CheckedExit(exitCode, output.OutputError());
}
