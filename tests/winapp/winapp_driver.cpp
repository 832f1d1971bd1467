// Drives a running tovik-loader.exe from outside, as a test or a script needs it: finds its
// window by the caption, then runs the steps given as arguments in order, through window
// messages (no pixel clicks, no keyboard):
//   click ID              BM_CLICK on control ID
//   address ID A.B.C.D    IPM_SETADDRESS on the address control ID
//   text ID TEXT          WM_SETTEXT on control ID
//   wait-log TEXT         until the log (IDC_CONSOLE) holds TEXT
//   wait-enabled ID       until control ID is enabled
//   log                   prints the log
//   enabled               prints the identifiers of the enabled buttons, one a line
//   close                 closes the window and answers its exit question with Yes
// Every wait is bounded (--limit MS, before the steps; 60 s by default). Exit status 0 when
// every step did what it says, 1 when one did not (the reason on standard error), 2 for a
// usage error.
#include "common/win32/WideText.h"
#include "winapp/resource.h"

#include <windows.h>

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
constexpr wchar_t CAPTION_PREFIX[] = L"Tovik Firmware Loader V";
DWORD g_limitMs = 60000;

std::wstring TextOf(HWND window)
{
    // By messages: GetWindowText and its length do not ask another process's control.
    std::wstring text(size_t(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    const LRESULT length =
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(size_t(length));
    return text;
}

// Tries `done` every 50 ms until it holds or the limit has passed.
template <class Condition> bool WaitFor(Condition done)
{
    const ULONGLONG end = GetTickCount64() + g_limitMs;
    while (!done())
    {
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
    return true;
}

BOOL CALLBACK FindMain(HWND window, LPARAM found)
{
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    if (IsWindowVisible(window) && std::wcsncmp(caption, CAPTION_PREFIX, std::wcslen(CAPTION_PREFIX)) == 0)
    {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

struct OwnedSearch
{
    HWND owner;
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM search)
{
    auto* s = reinterpret_cast<OwnedSearch*>(search);
    if (GetWindow(window, GW_OWNER) == s->owner && TextOf(window) == s->caption)
    {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

int Fail(const std::string& why)
{
    std::fprintf(stderr, "winapp_driver: %s\n", why.c_str());
    return 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: winapp_driver [--limit MS] STEP...\n");
    return 2;
}

HWND Control(HWND dialog, const std::wstring& id)
{
    return GetDlgItem(dialog, int(std::wcstol(id.c_str(), nullptr, 0)));
}

const int BUTTONS[] = {IDC_PROGRAM, IDC_LOAD_HEX,          IDC_ERASE,   IDC_VERIFY, IDC_RUN_APP,
                       IDC_CONNECT, IDC_ERASE_PROG_VERIFY, IDC_BOOT_VER};
} // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY); // what it prints is UTF-8 with LF line ends
    std::vector<std::wstring> args(argv + 1, argv + argc);
    size_t i = 0;
    if (args.size() >= 2 && args[0] == L"--limit")
    {
        g_limitMs = DWORD(std::wcstoul(args[1].c_str(), nullptr, 10));
        i = 2;
    }
    HWND dialog = nullptr;
    if (!WaitFor([&]
                 { return !EnumWindows(FindMain, reinterpret_cast<LPARAM>(&dialog)) && dialog != nullptr; }))
        return Fail("no window captioned \"Tovik Firmware Loader V...\" came up");

    auto needs = [&](size_t count) { return i + count < args.size(); };
    for (; i < args.size(); ++i)
    {
        const std::wstring& step = args[i];
        if (step == L"click" && needs(1))
        {
            HWND control = Control(dialog, args[++i]);
            if (control == nullptr)
                return Fail("no control " + Utf8FromWide(args[i]));
            // Bounded: a box the click opens holds the call until it is answered.
            DWORD_PTR result = 0;
            SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_NORMAL, g_limitMs, &result);
        }
        else if (step == L"address" && needs(2))
        {
            HWND control = Control(dialog, args[++i]);
            unsigned a = 0, b = 0, c = 0, d = 0;
            if (control == nullptr || std::swscanf(args[++i].c_str(), L"%u.%u.%u.%u", &a, &b, &c, &d) != 4)
                return Usage();
            SendMessageW(control, IPM_SETADDRESS, 0, LPARAM(MAKEIPADDRESS(a, b, c, d)));
        }
        else if (step == L"text" && needs(2))
        {
            HWND control = Control(dialog, args[++i]);
            if (control == nullptr)
                return Fail("no control " + Utf8FromWide(args[i]));
            SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[++i].c_str()));
        }
        else if (step == L"wait-log" && needs(1))
        {
            const std::wstring text = args[++i];
            HWND log = GetDlgItem(dialog, IDC_CONSOLE);
            if (!WaitFor([&] { return TextOf(log).find(text) != std::wstring::npos; }))
                return Fail("the log never held \"" + Utf8FromWide(text) + "\"; it holds:\n" +
                            Utf8FromWide(TextOf(log)));
        }
        else if (step == L"wait-enabled" && needs(1))
        {
            HWND control = Control(dialog, args[++i]);
            if (control == nullptr || !WaitFor([&] { return IsWindowEnabled(control) != FALSE; }))
                return Fail("control " + Utf8FromWide(args[i]) + " never became enabled");
        }
        else if (step == L"log")
        {
            // Lines ended by LF alone, as a Linux reader splits them.
            std::wstring log = TextOf(GetDlgItem(dialog, IDC_CONSOLE));
            for (size_t at = log.find(L"\r\n"); at != std::wstring::npos; at = log.find(L"\r\n", at))
                log.erase(at, 1);
            std::fputs(Utf8FromWide(log).c_str(), stdout);
        }
        else if (step == L"enabled")
        {
            for (const int id : BUTTONS)
                if (IsWindowEnabled(GetDlgItem(dialog, id)))
                    std::printf("%d\n", id);
        }
        else if (step == L"close")
        {
            PostMessageW(dialog, WM_CLOSE, 0, 0);
            OwnedSearch search{dialog, L"Exit", nullptr};
            if (!WaitFor(
                    [&]
                    { return !EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&search)) && search.found; }))
                return Fail("no exit question came up");
            PostMessageW(GetDlgItem(search.found, IDYES), BM_CLICK, 0, 0);
            if (!WaitFor([&] { return IsWindow(dialog) == FALSE; }))
                return Fail("the window stayed after Yes");
        }
        else
        {
            return Usage();
        }
        std::fflush(stdout);
    }
    return 0;
}
