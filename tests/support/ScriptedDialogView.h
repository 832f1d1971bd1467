#pragma once
// The dialog logic's view as a test scripts it: the controls as plain state, every box and file
// dialog answered from a script and recorded, timers ticked by hand, the pause a hook.
#include "dialog/DialogLogic.h"
#include "dialog/DialogView.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct ShownMessage
{
    std::string text;
    std::string caption;
    MessageIcon icon;
    bool owned;
};

class CScriptedView : public IDialogView
{
public:
    struct Control
    {
        std::string text;
        bool enabled = true; // as a template creates them
        bool shown = true;
        bool checked = false;
        std::vector<std::string> items;
        int selection = -1;
        uint32_t address = 0;
    };

    // The ids registered here are the whole window as far as lookups go: a control the logic
    // starts to use must be added, or Find reports it as a failure.
    CScriptedView()
    {
        for (const int id : {IDC_LOAD_HEX,   IDC_PROGRAM,           IDC_VERIFY,       IDC_ERASE,
                             IDC_RUN_APP,    IDC_PROGRESS,          IDC_CONSOLE,      IDC_COM_PORT,
                             IDC_BAUD_RATE,  IDC_COMM_GROUP,        IDC_BAUD_LABEL,   IDC_CONNECT,
                             IDC_COM_LABEL,  IDC_ERASE_PROG_VERIFY, IDC_BOOT_VER,     IDC_VID,
                             IDC_PID,        IDC_SERIAL_ENABLE,     IDC_USB_ENABLE,   IDC_IP_ADDRESS,
                             IDC_ETH_ENABLE, IDC_UDP_PORT,          IDC_SERIAL_GROUP, IDC_ETH_GROUP,
                             IDC_IP_LABEL,   IDC_PORT_LABEL})
        {
            controls[id] = Control{};
        }
        controls[IDC_CONNECT].text = "Connect";
    }

    // The control of `id`; a test fails on an identifier the window has not.
    Control& At(int id) { return Find(*this, id); }
    const Control& At(int id) const { return Find(*this, id); }

    void SetControlText(int id, const std::string& text) override { At(id).text = text; }
    std::string ControlText(int id) const override { return At(id).text; }
    void EnableControl(int id, bool enable) override { At(id).enabled = enable; }
    void ShowControl(int id, bool show) override { At(id).shown = show; }
    void FocusControl(int id) override { focus = id; }
    void SetCheck(int id, bool checked) override { At(id).checked = checked; }
    bool IsChecked(int id) const override { return At(id).checked; }
    void FillList(int id, const std::vector<std::string>& items, int selection) override
    {
        At(id).items = items;
        At(id).selection = selection;
    }
    int ListSelection(int id) const override { return At(id).selection; }
    void SetAddress(int id, uint32_t address) override { At(id).address = address; }
    uint32_t Address(int id) const override { return At(id).address; }
    void SetTitle(const std::string& text) override { title = text; }
    void AppendLog(const std::string& text) override { log += text; }
    void ReplaceLog(const std::string& text) override { log = text; }
    void SetProgress(int maximum, int position) override { progress = {maximum, position}; }
    void StartTimer(int id, int periodMs) override { timers[id] = periodMs; }
    void StopTimer(int id) override { timers.erase(id); }
    void Pause(int milliseconds) override
    {
        pauses.push_back({milliseconds, EnabledButtons()});
        if (onPause)
        {
            onPause(milliseconds);
        }
    }
    bool Ask(const std::string& text, const std::string& caption) override
    {
        asked.push_back(caption + "|" + text);
        return Next(answers, false);
    }
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                     bool owned) override
    {
        shown.push_back({text, caption, icon, owned});
    }
    std::string OpenFile(const std::string& filter, const std::string& startFolder) override
    {
        fileDialogs.push_back(filter + " at " + startFolder);
        return Next(files, std::string());
    }
    void ShowAbout() override { ++aboutRuns; }
    void EndDialog() override { ended = true; }
    std::string LastFileFolder() const override { return folder; }
    void RememberFileFolder(const std::string& file) override
    {
        folder = std::filesystem::path(file).parent_path().string();
    }

    // What a window does at each tick of its timers.
    void Tick(CDialogLogic& logic)
    {
        // Walks a copy, since OnTimer may start or stop timers and so change the map under the
        // loop. Each timer running at the start fires once, whatever its period, even if an
        // earlier handler of this tick stopped it.
        const std::map<int, int> running = timers;
        for (const auto& [id, period] : running)
        {
            logic.OnTimer(id);
        }
    }

    // The enabled buttons, in the order of the saved-buttons bits.
    std::string EnabledButtons() const
    {
        // The array fixes the order of the names, so the result does not depend on the numeric
        // order of the ids.
        const std::pair<int, const char*> buttons[] = {
            {IDC_PROGRAM, "Program"},       {IDC_LOAD_HEX, "LoadHex"}, {IDC_ERASE, "Erase"},
            {IDC_VERIFY, "Verify"},         {IDC_RUN_APP, "RunApp"},   {IDC_CONNECT, "Connect"},
            {IDC_ERASE_PROG_VERIFY, "EPV"}, {IDC_BOOT_VER, "BootVer"},
        };
        std::string on;
        for (const auto& [id, name] : buttons)
        {
            if (At(id).enabled)
            {
                // A space goes before each name but the first: with Program and Erase enabled the
                // result is "Program Erase".
                on += (on.empty() ? "" : " ") + std::string(name);
            }
        }
        return on;
    }

    // The log as the window shows it, a line an entry.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start))
        {
            lines.push_back(log.substr(start, end - start));
            start = end + 1;
        }
        if (start < log.size())
        {
            lines.push_back(log.substr(start)); // a line without its end: never written so
        }
        return lines;
    }

    std::map<int, Control> controls;
    std::string title;
    std::string log;
    // Stays at -1, -1 until the first SetProgress, which tells "never set" from a bar at zero.
    std::pair<int, int> progress{-1, -1};
    std::map<int, int> timers; // running, by id: the period
    int focus = 0;
    int aboutRuns = 0;
    bool ended = false;
    std::string folder;

    struct PauseSeen
    {
        int milliseconds;
        std::string buttons; // enabled when it began
    };
    std::vector<PauseSeen> pauses;
    // Runs inside Pause with its length in milliseconds; left empty, a pause returns at once.
    std::function<void(int)> onPause;

    // The script: answers to the questions and the files chosen, in turn; once used up, No and
    // a cancelled dialog.
    std::deque<bool> answers;
    std::deque<std::string> files;
    // What was asked and shown.
    std::vector<std::string> asked;
    std::vector<ShownMessage> shown;
    std::vector<std::string> fileDialogs;

private:
    // One body for both forms of At: with a const view Self is deduced as const and the result is
    // a const reference.
    template <class Self>
    static std::conditional_t<std::is_const_v<Self>, const Control&, Control&> Find(Self& self, int id)
    {
        const auto found = self.controls.find(id);
        if (found == self.controls.end())
        {
            // ADD_FAILURE marks the test failed but does not stop it, so a reference to something
            // valid must still be returned.
            ADD_FAILURE() << "the logic asked for control " << id << ", which the window has not";
            return self.m_unknown;
        }
        return found->second;
    }

    template <class T> static T Next(std::deque<T>& script, T otherwise)
    {
        if (script.empty())
        {
            return otherwise;
        }
        // Copied out before pop_front, which destroys the element.
        T next = script.front();
        script.pop_front();
        return next;
    }

    // Shared by all the unknown ids: what is written through one is read back through another.
    Control m_unknown;
};
