/*
 * Creates the main dialog and the About box without running a message loop, measures their
 * captions through CutCaptions, and turns the result into report text and an exit code. Both
 * dialogs lay themselves out while being created, so the measurement sees the finished layout.
 */
#include "winapp/LayoutCheck.h"

#include "winapp/CaptionLayout.h"
#include "winapp/MainDialog.h"

#include <cstdio>

namespace
{
std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
    {
        // Anything beyond ASCII becomes a question mark, one for each wchar_t.
        narrow.push_back(c < 0x80 ? char(c) : '?');
    }
    return narrow;
}

// Adds a line per cut caption of `window`; the number of them.
int Report(const char* name, HWND window, std::string& report)
{
    const std::vector<CutCaption> cut = CutCaptions(window);
    for (const CutCaption& c : cut)
    {
        char line[256];
        std::snprintf(line, sizeof line, "%s: control %d \"%s\" needs %ld x %ld pixels, has %ld x %ld\n",
                      name, c.id, Narrow(c.text).c_str(), long(c.need.cx), long(c.need.cy), long(c.has.cx),
                      long(c.has.cy));
        report += line;
    }
    return int(cut.size());
}
} // namespace

int CheckLayout(HINSTANCE instance, std::string& report)
{
    // The base event handlers are enough here, with no dialog logic behind them. Declared before
    // the dialog, they outlive it, and its destructor still reports the window's end to them.
    IMainDialogEvents events;
    CMainDialog main(instance, events);
    HWND window = main.Create();
    HWND about = window != nullptr ? CreateAboutBox(instance, window) : nullptr;
    // Covers both failures, since the About box is not attempted without its owner.
    if (about == nullptr)
    {
        report += "layout: no window could be made (under Wine: is there an X display?)\n";
        return 2;
    }
    const int cut = Report("IDD_MAIN", window, report) + Report("IDD_ABOUT", about, report);
    // The main window is left to CMainDialog's destructor.
    DestroyWindow(about);
    report +=
        cut == 0 ? "layout: every caption fits\n" : "layout: " + std::to_string(cut) + " captions cut\n";
    return cut == 0 ? 0 : 1;
}
