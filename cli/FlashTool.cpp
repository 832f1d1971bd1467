#include "cli/FlashTool.h"
#include "cli/DeviceReport.h"
#include "cli/FlashBoards.h"
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include <csignal>
#include <unistd.h>

int RunFlashTool(int argc, const char* const* argv, IHidBackend* hid)
{
    FlashOptions options;
    const ParseResult parsed = ParseFlashOptions(argc, argv, options);
    if (!parsed.proceed)
        return parsed.exitCode;

    // A closed pipe on standard output must end in a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // The bar redraws in place: only for a person watching, and not mixed with a frame trace.
    const bool progressBar = isatty(STDERR_FILENO) == 1 && !options.trace;
    CFlashOutput output(options.json, options.quiet, progressBar);

    switch (options.command)
    {
    case FlashCommand::List:
        return ListDevices(options, output);
    case FlashCommand::Info:
        return ReportHexFile(options, output);
    default:
        return RunBoards(options, output, hid);
    }
}
