#pragma once
#include "dialog/DialogView.h"

class CZentrelDlg;
class QWidget;

// The Qt window as the dialog logic's view: each call lands on the widget of its identifier,
// each box on the window's modal seam.
class CZentrelView final : public IDialogView
{
public:
    explicit CZentrelView(CZentrelDlg& dialog) : m_dlg(dialog) {}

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
    // The widget of a template identifier; a missing one is a fault of the window's table.
    template <class T = QWidget> T* Control(int id) const;
    // The log's caret and view at its newest line.
    void ShowLogEnd();

    CZentrelDlg& m_dlg;
};
