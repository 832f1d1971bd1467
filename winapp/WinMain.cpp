// tovik-loader.exe: the window as a native dialog.
#include "common/Version.h"
#include "common/win32/WideText.h"
#include "winapp/LayoutCheck.h"
#include "winapp/LoaderWindow.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace
{
// A program of the window subsystem has no console of its own: what it prints goes where its
// output was redirected, or to the console it was started from.
void Print(const std::string& text, DWORD stream = STD_OUTPUT_HANDLE)
{
    HANDLE out = GetStdHandle(stream);
    // Only without a usable handle is the parent's console attached, so redirected output keeps
    // its target.
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
    {
        AttachConsole(ATTACH_PARENT_PROCESS);
        // Asked again, since attaching a console can set the standard handles. If there was no
        // console to attach, the handle stays unusable and the text is dropped.
        out = GetStdHandle(stream);
    }
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
    {
        WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
    }
}

// Kept by hand beside ParseCommandLine: a switch added there needs its line here.
const char USAGE[] =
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

// What the command line asked for. When exitNow is set, wWinMain prints output and ends with
// exitStatus before any window is made; otherwise the window options or the layout check apply.
struct CommandLine
{
    LoaderWindowOptions window;
    bool checkLayout = false;
    bool exitNow = false;
    int exitStatus = 0;
    std::string output; // printed before an early exit
};

// The Qt program's switches, so that a script drives either window alike.
CommandLine ParseCommandLine()
{
    CommandLine result;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    // Starts at 1 to pass over the program's own name. A failed split leaves argv null, and the
    // program goes on as if it had no arguments.
    for (int i = 1; argv != nullptr && i < count; ++i)
    {
        arguments.emplace_back(argv[i]);
    }
    // The array and its strings are one block, released only after the copies are made; a null
    // pointer is accepted.
    LocalFree(argv);
    // Records a usage error. Setting exitNow also ends the loop below, so the first error is the
    // one reported.
    auto fail = [&result](const std::string& message)
    {
        result.exitNow = true;
        result.exitStatus = 2;
        result.output = "tovik-loader: " + message + "\n";
    };
    bool hexFileGiven = false;
    // The first argument that asks for an exit wins: "--help --bogus" prints the usage with status
    // 0, while "--bogus --help" fails with status 2.
    for (size_t i = 0; i < arguments.size() && !result.exitNow; ++i)
    {
        const std::wstring& argument = arguments[i];
        if (argument == L"--help" || argument == L"-h" || argument == L"/?")
        {
            result.exitNow = true;
            result.output = USAGE;
        }
        else if (argument == L"--version" || argument == L"-v")
        {
            result.exitNow = true;
            result.output = "tovik-loader " TOVIK_VERSION "\n";
        }
        else if (argument == L"--check-layout")
        {
            result.checkLayout = true;
        }
        else if (argument == L"--all-links")
        {
            result.window.logic.allLinks = true;
        }
        else if (argument == L"--serial-device")
        {
            if (i + 1 >= arguments.size())
            {
                fail("Missing value after '--serial-device'.");
                break;
            }
            // The increment consumes the value, so the loop doesn't read it as an argument of its
            // own, even if it begins with a dash.
            result.window.logic.serialDevice = Utf8FromWide(arguments[++i]);
        }
        else if (argument.rfind(L"--serial-device=", 0) == 0)
        {
            // 16 is the length of "--serial-device=", so "--serial-device=COM3" gives "COM3".
            // Nothing after the sign gives an empty device, not an error.
            result.window.logic.serialDevice = Utf8FromWide(argument.substr(16));
        }
        else if (argument.size() > 1 && argument[0] == L'-')
        {
            fail("Unknown option '" + Utf8FromWide(argument.substr(argument.find_first_not_of(L'-'))) + "'.");
        }
        else if (hexFileGiven)
        {
            // A second file is refused; it doesn't replace the first.
            fail("unexpected argument '" + Utf8FromWide(argument) + "'");
        }
        else
        {
            // Kept as UTF-16, unlike the serial device. A lone "-" also counts as a file name, as
            // the option test wants more than one character.
            result.window.hexFile = argument;
            hexFileGiven = true;
        }
    }
    return result;
}
} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const CommandLine commandLine = ParseCommandLine();
    if (commandLine.exitNow)
    {
        // Usage and version go to standard output, errors to the error stream, so a script can
        // separate them.
        Print(commandLine.output, commandLine.exitStatus == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        return commandLine.exitStatus;
    }
    // The progress bar and the IP address control are common controls.
    INITCOMMONCONTROLSEX controls = {sizeof controls,
                                     ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES};
    // Has to precede any window: a dialog whose template names an unregistered control class can't
    // be created. The layout check makes windows too, so it comes after this as well.
    InitCommonControlsEx(&controls);

    if (commandLine.checkLayout)
    {
        std::string report;
        const int status = CheckLayout(instance, report);
        Print(report);
        // The check's result becomes the exit status, for a script to test.
        return status;
    }
    CLoaderWindow window(instance, commandLine.window);
    // Returns when the window closes; the result it closed with isn't passed on, and the program
    // ends with 0.
    window.Run();
    return 0;
}
