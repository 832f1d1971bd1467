// tovik-loader.exe: the window as a native dialog.
#include "common/win32/WideText.h"
#include "winapp/CommandLine.h"
#include "winapp/LayoutCheck.h"
#include "winapp/LoaderWindow.h"

#include <commctrl.h>
#include <objbase.h>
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

// The command line as UTF-8, without the program's name.
std::vector<std::string> Arguments()
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; argv != nullptr && i < count; ++i)
    {
        arguments.push_back(Utf8FromWide(argv[i]));
    }
    LocalFree(argv);
    return arguments;
}
} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const LoaderCommandLine commandLine = ParseLoaderCommandLine(Arguments());
    if (commandLine.exitNow)
    {
        Print(commandLine.output, commandLine.exitStatus == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        return commandLine.exitStatus;
    }
    // The progress bar and the IP address control are common controls.
    INITCOMMONCONTROLSEX controls = {sizeof controls,
                                     ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&controls);

    if (commandLine.checkLayout)
    {
        std::string report;
        const int status = CheckLayout(instance, report);
        Print(report);
        return status;
    }
    // The window thread is a single-threaded apartment: the file dialog's shell and the
    // accessibility annotations are COM.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    {
        CLoaderWindow window(instance, commandLine.window);
        window.Run();
    }
    if (SUCCEEDED(com))
    {
        CoUninitialize();
    }
    return 0;
}
