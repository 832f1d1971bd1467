#pragma once
// tovik-loader.exe's window: the native dialog (CMainDialog) shown through CWinDialogView, with
// the dialog logic deciding what every event means. The engine's worker reaches the window
// through a queue and a posted message, drained on the window's thread.
#include "dialog/DialogLogic.h"
#include "protocol/LoaderSink.h"
#include "winapp/MainDialog.h"
#include "winapp/WinDialogView.h"

#include <windows.h>

#include <atomic>
#include <string>

// Posted to the dialog when its queue has something (engine notifications and operator
// messages from other threads, in the order they came), and for the file named on the command
// line once the window runs.
constexpr UINT WM_LOADER_EVENTS = WM_APP + 1;
constexpr UINT WM_LOAD_START_FILE = WM_APP + 3;

// Queues the worker's notifications and tells the window there is something to take.
class CWindowSink final : public ILoaderSink
{
public:
    // Where to post; nullptr once the window is going.
    void Attach(HWND window) { m_window.store(window); }
    void PostLoaderResponse(const LoaderResponse& response) override;
    void PostLoaderNoResponse(uint8_t command) override;
    void PostDeviceLost(const std::string& devicePath) override;
    void PostOperatorMessage(const OperatorMessage& message) override;
    std::optional<LoaderEvent> TryPop() { return m_queue.TryPop(); }

private:
    void Notify() const;

    CLoaderEventQueue m_queue;
    std::atomic<HWND> m_window{nullptr};
};

struct LoaderWindowOptions
{
    DialogOptions logic;
    std::wstring hexFile; // loaded as Load Hex File would, once the window runs
};

class CLoaderWindow final : public IMainDialogEvents
{
public:
    CLoaderWindow(HINSTANCE instance, const LoaderWindowOptions& options);
    ~CLoaderWindow() override;
    CLoaderWindow(const CLoaderWindow&) = delete;
    CLoaderWindow& operator=(const CLoaderWindow&) = delete;

    // Shows the window modally and returns when it has closed.
    INT_PTR Run() { return m_dialog.Run(); }
    // The window without a loop of its own (tests); nullptr when none could be made.
    HWND Create() { return m_dialog.Create(); }

    CDialogLogic& Logic() { return m_logic; }
    CWinDialogView& View() { return m_view; }
    CWindowSink& Sink() { return m_sink; }

    void OnInitDialog(HWND dialog) override;
    void OnButton(int id) override;
    void OnTimer(int id) override;
    void OnDeviceChange(UINT event, const std::wstring& devicePath) override;
    void OnFileDropped(const std::wstring& path) override;
    bool OnCancel() override;
    bool OnOk() override;
    bool OnSysCommand(UINT command) override;
    void OnAppMessage(UINT message) override;
    void OnDestroy() override;

private:
    void DrainLoaderEvents();

    LoaderWindowOptions m_options;
    CMainDialog m_dialog;
    CWinDialogView m_view{m_dialog};
    CWindowSink m_sink;
    CDialogLogic m_logic; // after the sink: its worker posts there
    HDEVNOTIFY m_deviceNotification = nullptr;
};
