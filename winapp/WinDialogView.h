#pragma once
#include "dialog/DialogView.h"
#include "winapp/MainDialog.h"

#include <windows.h>

#include <map>
#include <string>

// The edit control's line ends: every lone line feed becomes CR LF.
std::string LineFeedsToCrLf(const std::string& text);

// The native dialog as the dialog logic's view: each call lands on the control of its template
// identifier, each box is a system message box over the window. The logic's narrow texts are
// UTF-8, as the core keeps file names on Windows; the controls get them as UTF-16.
class CWinDialogView final : public IDialogView
{
public:
    explicit CWinDialogView(CMainDialog& dialog) : m_dialog(dialog) {}

    // Once the window's controls exist, before the logic first calls.
    void Attach(HWND window);

    void SetControlText(int id, const std::string& text) override;
    std::string ControlText(int id) const override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void FocusControl(int id) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void FillList(int id, const std::vector<std::string>& items, int selection) override;
    int ListSelection(int id) const override;
    void SetAddress(int id, uint32_t address) override;
    uint32_t Address(int id) const override;
    void SetTitle(const std::string& title) override;
    void AppendLog(const std::string& text) override;
    void ReplaceLog(const std::string& text) override;
    void SetProgress(int maximum, int position) override;
    void StartTimer(int id, int periodMs) override;
    void StopTimer(int id) override;
    void Pause(int milliseconds) override;
    bool Ask(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                     bool owned) override;
    std::string OpenFile(const std::string& filter, const std::string& folder) override;
    void ShowAbout() override;
    void EndDialog() override;
    std::string LastFileFolder() const override;
    void RememberFileFolder(const std::string& file) override;

private:
    // The control of a template identifier; nullptr for none (a fault of the window's table,
    // which the calls then pass over as the system does for a missing window).
    HWND Control(int id) const;
    // The log's caret and view at its end.
    void ShowLogEnd(HWND log);

    CMainDialog& m_dialog;
    HWND m_window = nullptr;
    void OrderForTheKeyboard();
    void NameForScreenReaders();

    // Frames and labels the template leaves unnamed, by the identifiers the logic gives them.
    std::map<int, HWND> m_unnamed;
};

// The registry key under HKEY_CURRENT_USER where the window keeps its one setting.
inline constexpr wchar_t SETTINGS_KEY[] = L"Software\\Tovik\\Firmware Loader";
