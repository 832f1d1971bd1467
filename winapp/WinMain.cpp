// tovik-loader.exe: the window as a native dialog.
#include "winapp/LayoutCheck.h"
#include "winapp/MainDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>

namespace
{
// A program of the window subsystem has no console of its own: what it prints goes where its
// output was redirected, or to the console it was started from.
void Print(const std::string& text)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
    {
        AttachConsole(ATTACH_PARENT_PROCESS);
        out = GetStdHandle(STD_OUTPUT_HANDLE);
    }
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
    {
        WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
    }
}

bool HasSwitch(const wchar_t* name)
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    bool found = false;
    for (int i = 1; arguments != nullptr && i < count && !found; ++i)
    {
        found = std::wstring(arguments[i]) == name;
    }
    LocalFree(arguments);
    return found;
}
} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // The progress bar and the IP address control are common controls.
    INITCOMMONCONTROLSEX controls = {sizeof controls,
                                     ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&controls);

    if (HasSwitch(L"--check-layout"))
    {
        std::string report;
        const int status = CheckLayout(instance, report);
        Print(report);
        return status;
    }
    IMainDialogEvents events;
    CMainDialog dialog(instance, events);
    dialog.Run();
    return 0;
}
