#pragma once
#include "common/OperatorMessage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the dialog logic asks of the window that shows it. Controls are named by their template
// identifiers (ControlIds.h); a view maps each to a control of its toolkit and does nothing
// else on its own. Texts are narrow, in the system's encoding, as the engine and the links
// take them; the log's lines end in a line feed.
class IDialogView
{
public:
    virtual ~IDialogView() = default;

    // Buttons take a caption, edit fields their text.
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual std::string ControlText(int id) const = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual void FocusControl(int id) = 0;
    // Check boxes.
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool IsChecked(int id) const = 0;
    // Combo boxes: the items from the top, and the selected position (-1: none).
    virtual void FillList(int id, const std::vector<std::string>& items, int selection) = 0;
    virtual int ListSelection(int id) const = 0;
    // The address field, in its own 32-bit form with the first octet in the top byte; blank
    // fields read as 0.
    virtual void SetAddress(int id, uint32_t address) = 0;
    virtual uint32_t Address(int id) const = 0;

    virtual void SetTitle(const std::string& title) = 0;
    // The log: text added at its end (none: the end is only brought into view), or all of it
    // replaced. Either way the newest line is shown.
    virtual void AppendLog(const std::string& text) = 0;
    virtual void ReplaceLog(const std::string& text) = 0;
    // The bar shows position of 0 to maximum (maximum at least 1).
    virtual void SetProgress(int maximum, int position) = 0;

    // A timer that calls the logic's OnTimer(id) every period until stopped; starting it again
    // restarts it.
    virtual void StartTimer(int id, int periodMs) = 0;
    virtual void StopTimer(int id) = 0;
    // Blocks the window's thread: nothing of the window runs meanwhile, and what arrives for
    // it waits in its queue.
    virtual void Pause(int milliseconds) = 0;
    // Pause, then `then`. A window whose thread cannot block (a web page) holds instead what
    // comes for the window, calls `then` once the time has passed and only then hands over what
    // it held.
    virtual void PauseThen(int milliseconds, std::function<void()> then)
    {
        Pause(milliseconds);
        then();
    }

    // Modal boxes over the window. Yes/No with the question mark; true for Yes.
    virtual bool Ask(const std::string& text, const std::string& caption) = 0;
    // OK alone. An empty caption is the program's name; an unowned box stands on its own,
    // as the links' boxes do.
    virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                             bool owned) = 0;
    // The file-open dialog at `folder` (the current one when empty); `filter` pairs a
    // description with its patterns, each ended by '|'. An empty result: cancelled.
    virtual std::string OpenFile(const std::string& filter, const std::string& folder) = 0;
    virtual void ShowAbout() = 0;
    // Ends the window.
    virtual void EndDialog() = 0;

    // Where the file dialog opens: the folder of the file chosen, dropped or named last, kept
    // where the view keeps its settings.
    virtual std::string LastFileFolder() const = 0;
    virtual void RememberFileFolder(const std::string& file) = 0;
};
