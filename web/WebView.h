#pragma once
// The window's logic shown in a web page: each control is the page's element whose id is the
// template's identifier name (dialog/DialogTemplate.h); the page's script (site/page.js)
// carries out what this view asks of it.
#include "dialog/DialogView.h"

#include <functional>
#include <string>

class CWebView final : public IDialogView
{
public:
    // Called when the page cannot block: the held continuation of PauseThen.
    using HoldHandler = std::function<void(int milliseconds, std::function<void()> then)>;
    explicit CWebView(HoldHandler hold) : m_hold(std::move(hold)) {}

    // Builds the page's controls from the template.
    void CreateControls();

    void SetControlText(int id, const std::string& text) override;
    std::string ControlText(int id) const override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void FocusControl(int id) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void FillList(int id, const std::vector<std::string>& items, int selection) override;
    int ListSelection(int id) const override;
    // Ethernet is not offered in a page: the address is only kept.
    void SetAddress(int, uint32_t address) override { m_address = address; }
    uint32_t Address(int) const override { return m_address; }
    void SetTitle(const std::string& title) override;
    void AppendLog(const std::string& text) override;
    void ReplaceLog(const std::string& text) override;
    void SetProgress(int maximum, int position) override;
    void StartTimer(int id, int periodMs) override;
    void StopTimer(int id) override;
    // A page cannot block its thread; the logic's pause comes through PauseThen.
    void Pause(int) override {}
    void PauseThen(int milliseconds, std::function<void()> then) override
    {
        m_hold(milliseconds, std::move(then));
    }
    bool Ask(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                     bool owned) override;
    // The browser's chooser is asynchronous: the page opens it on the click and hands the
    // button to the logic once it closed, with the file it chose (ChosenFile) or none.
    std::string OpenFile(const std::string&, const std::string&) override { return m_chosenFile; }
    void ShowAbout() override;
    void EndDialog() override;
    // The page keeps no folders: the browser's chooser remembers its own.
    std::string LastFileFolder() const override { return {}; }
    void RememberFileFolder(const std::string&) override {}

    void ChosenFile(const std::string& path) { m_chosenFile = path; }

private:
    HoldHandler m_hold;
    uint32_t m_address = 0;
    std::string m_chosenFile;
};
