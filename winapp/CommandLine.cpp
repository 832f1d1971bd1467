#include "winapp/CommandLine.h"

#include "common/Version.h"
#include "common/win32/WideText.h"

#include <CLI/CLI.hpp>

#include <algorithm>

const char LOADER_USAGE[] =
    "Usage: tovik-loader [options] [FILE]\n"
    "Tovik Firmware Loader: puts Intel HEX firmware into the device's bootloader.\n"
    "\n"
    "Options:\n"
    "  -h, --help                Displays help on commandline options.\n"
    "  -v, --version             Displays version information.\n"
    "  --all-links               Show the serial port and Ethernet settings as well as USB.\n"
    "  --serial-device <DEVICE>  Put DEVICE (e.g. a COM port) at the top of the serial\n"
    "                            port list.\n"
    "  --check-layout            Report any caption its control cuts, and end.\n"
    "\n"
    "Arguments:\n"
    "  FILE                      Intel HEX file to load at start, as Load Hex File would.\n";

LoaderCommandLine ParseLoaderCommandLine(const std::vector<std::string>& arguments)
{
    LoaderCommandLine result;
    const auto fail = [&result](const std::string& message)
    {
        result.exitNow = true;
        result.exitStatus = 2;
        result.output = "tovik-loader: " + message + "\n";
        return result;
    };
    CLI::App app{"tovik-loader"};
    // The help and the messages are the Qt program's own, in its words.
    app.set_help_flag();
    app.allow_extras();
    bool help = false;
    bool version = false;
    std::string serialDevice;
    app.add_flag("-h,--help", help);
    app.add_flag("-v,--version", version);
    app.add_flag("--check-layout", result.checkLayout);
    app.add_flag("--all-links", result.window.logic.allLinks);
    CLI::Option* serial = app.add_option("--serial-device", serialDevice);

    // "/?" is how Windows programs are asked for help.
    std::vector<std::string> words = arguments;
    std::replace(words.begin(), words.end(), std::string("/?"), std::string("--help"));
    std::reverse(words.begin(), words.end()); // CLI11 takes them last first
    try
    {
        app.parse(words);
    }
    catch (const CLI::ArgumentMismatch&)
    {
        return fail("Missing value after '--serial-device'.");
    }
    catch (const CLI::ParseError& error)
    {
        return fail(error.what()); // a flag given a value, and the like
    }
    if (help || version)
    {
        result.exitNow = true;
        result.output = help ? LOADER_USAGE : "tovik-loader " TOVIK_VERSION "\n";
        return result;
    }
    bool hexFileGiven = false;
    for (const std::string& extra : app.remaining())
    {
        if (extra.size() > 1 && extra[0] == '-')
            return fail("Unknown option '" + extra.substr(extra.find_first_not_of('-')) + "'.");
        if (hexFileGiven)
            return fail("unexpected argument '" + extra + "'");
        result.window.hexFile = WideFromUtf8(extra);
        hexFileGiven = true;
    }
    if (serial->count() > 0)
        result.window.logic.serialDevice = serialDevice;
    return result;
}
