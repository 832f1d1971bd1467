#pragma once
#include "common/Commands.h"
#include "common/OperatorMessage.h"
#include "dialog/ControlIds.h"
#include "dialog/DialogView.h"
#include "links/HidBackend.h"
#include "links/LinkKind.h"
#include "links/LinkSettings.h"
#include "links/SerialLink.h"
#include "protocol/FlashSequence.h"
#include "protocol/FlashSteps.h"
#include "protocol/LoaderEngine.h"
#include "protocol/LoaderSink.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

constexpr int DEFAULT_BAUD_POSITION = 4; // 115200
constexpr int PROGRESS_TIMER_ID = 2;
constexpr int PROGRESS_TIMER_PERIOD_MS = 300;
// The moment Connect gives the operator to reset the device before a loaded file is flashed.
constexpr int CONNECT_PAUSE_MS = 1000;
constexpr int SAVE_BUTTONS = 1;
constexpr int RESTORE_BUTTONS = 2;

// Bits of the saved button states.
enum SavedButtonBit : uint32_t
{
    SAVED_PROGRAM = 0x01,
    SAVED_LOAD_HEX = 0x02,
    SAVED_ERASE = 0x04,
    SAVED_VERIFY = 0x08,
    SAVED_RUN_APP = 0x10,
    SAVED_CONNECT = 0x20,
    SAVED_ERASE_PROG_VERIFY = 0x40,
    SAVED_BOOT_VER = 0x80,
};

// The eight buttons in the bit order of the saved states.
inline constexpr std::array<int, 8> SAVED_BUTTON_ORDER = {
    IDC_PROGRAM, IDC_LOAD_HEX,          IDC_ERASE,    IDC_VERIFY, IDC_RUN_APP,
    IDC_CONNECT, IDC_ERASE_PROG_VERIFY, IDC_BOOT_VER,
};
// The seven buttons that start an operation (all but Connect).
inline constexpr std::array<int, 7> OPERATION_BUTTONS = {
    IDC_PROGRAM, IDC_LOAD_HEX, IDC_ERASE, IDC_VERIFY, IDC_RUN_APP, IDC_ERASE_PROG_VERIFY, IDC_BOOT_VER,
};
// The serial and Ethernet settings, shown only when every link is offered.
inline constexpr std::array<int, 12> ALL_LINKS_CONTROLS = {
    IDC_COM_PORT,  IDC_BAUD_RATE,  IDC_BAUD_LABEL, IDC_SERIAL_GROUP, IDC_COM_LABEL, IDC_SERIAL_ENABLE,
    IDC_ETH_GROUP, IDC_IP_ADDRESS, IDC_IP_LABEL,   IDC_ETH_ENABLE,   IDC_UDP_PORT,  IDC_PORT_LABEL,
};

// The Ethernet link's settings among them.
inline constexpr std::array<int, 6> ETHERNET_CONTROLS = {
    IDC_ETH_GROUP, IDC_IP_ADDRESS, IDC_IP_LABEL, IDC_ETH_ENABLE, IDC_UDP_PORT, IDC_PORT_LABEL,
};

// The line after "Device connected" over USB: the device the window took by its ids, and of
// how many.
std::string UsbDeviceLine(const std::string& path, const std::string& serial, size_t matching);

struct DialogOptions
{
    bool allLinks = false;             // show the serial and Ethernet settings too
    std::string serialDevice;          // put this device at the top of the serial port list
    IHidBackend* hidBackend = nullptr; // the USB link's devices; nullptr: the system's
    TickSource tickSource = nullptr;   // the engine's clock; nullptr: the steady clock
    // The front end takes the engine's turns on the window's thread (RunEngineTurn), and no
    // worker starts: for a host without threads.
    bool engineTurns = false;
    // The Ethernet settings stay hidden when every link is shown: the front end cannot send
    // UDP.
    bool withoutUdp = false;
};

// What the main window does, with no toolkit in it: its state, its handlers, the log, the
// button states and the sequence of steps, shown through an IDialogView. Everything runs on
// the window's thread; the engine's notifications reach it through the view's queue.
class CDialogLogic final : private IFlashObserver
{
public:
    // `sink` is where the engine's worker posts; the view's, which queues for the window.
    CDialogLogic(IDialogView& view, ILoaderSink& sink, const DialogOptions& options = {});
    ~CDialogLogic();
    CDialogLogic(const CDialogLogic&) = delete;
    CDialogLogic& operator=(const CDialogLogic&) = delete;

    // Once the view has its controls: the caption, the settings shown, the first exchange and
    // the defaults.
    void OnInitDialog();
    // Before the view goes: the worker posts to it, and the operator's messages no longer
    // come here.
    void OnDestroy();

    // Data exchange between the members and the controls: true copies the controls into the
    // members, false the members into the controls. False when a value failed to convert.
    bool UpdateData(bool saveAndValidate);
    void SetDefaults();

    // A click on a button or a link check box, by its identifier; false for any other.
    bool OnCommand(int id);
    void OnBnClickedSerialEnable();
    void OnBnClickedUsbEnable();
    void OnBnClickedEthEnable();
    void OnBnClickedConnect();
    void OnBnClickedLoadHex();
    void OnBnClickedBootVer();
    void OnBnClickedErase();
    void OnBnClickedProgram();
    void OnBnClickedVerify();
    void OnBnClickedEraseProgVerify();
    void OnBnClickedRunApp();
    // The About entry of the window's menu.
    void OnAbout() { m_view.ShowAbout(); }
    // Every way of closing the window asks first.
    void OnBnClickedCancel();
    // What Exit does once the operator has confirmed it: stops the worker, closes the link and
    // ends the window. A stop signal comes here without the question.
    void Exit();

    // What Load Hex File does with a file chosen elsewhere: dropped on the window or named on
    // the command line. Nothing while Load Hex File is disabled.
    void LoadHexFileFrom(const std::string& path);
    // True while a file from elsewhere is taken (Load Hex File is enabled): the hex source
    // may be the worker's otherwise.
    bool TakesFiles() const;

    // With DialogOptions::engineTurns: the worker's turn, taken by the front end after each
    // call that may have prepared a command, when the link has bytes and once the
    // milliseconds returned have passed (-1: not before one of the others).
    int RunEngineTurn() { return m_engine.RunTurn(&m_sink); }

    int OnLoaderResponse(const LoaderResponse& response);
    int OnLoaderNoResponse(uint8_t code);
    // A device gone or going, as the system or the engine (a device that failed mid-read)
    // reports it by its interface path: the removal of the link's device acts as Connect.
    void OnDeviceRemoved(const std::string& devicePath);
    // A notification as a queue of them holds it (CLoaderEventQueue), to its handler.
    void OnLoaderEvent(const LoaderEvent& event);
    void OnTimer(int timerId);
    // A link's message to the operator, as a box of its own.
    void ShowOperatorMessage(const OperatorMessage& message);

    void AppendLog(const std::string& text);
    void ClearLog();
    void SaveRestoreButtons(int mode);
    void EnableOperationButtons(bool enable);
    // Whether a control is enabled, as the logic has set it: the view shows this, and the
    // saved states and the file rules read it here, never back from the view.
    bool IsEnabled(int id) const;
    // Enables or disables a control, on the view too.
    void EnableControl(int id, bool enable) { Enable(id, enable); }
    // Shows done of total on the bar, scaled into its 16-bit range.
    void SetProgress(uint32_t done, uint32_t total);

    // Test hooks.
    // Replaces the engine's removal match (the selected link kind and the removed device).
    std::function<bool(LinkKind, const std::string&)> m_deviceMatchHook;
    // Runs at the end of each handled notification (answer or no answer).
    std::function<void()> m_afterNotificationHook;

    // Read-only views of the state, for tests and diagnostics.
    bool IsConnected() const { return m_connected != 0; }
    bool IsSequenceRunning() const
    {
        return m_sequence.Busy() && m_sequence.Operation() == FlashOperation::Flash;
    }
    LinkKind SelectedLink() const { return m_selectedLink; }
    const std::string& ConsoleText() const { return m_consoleText; }
    uint32_t SavedButtons() const { return g_savedButtons; }
    bool IsHexLoaded() const { return m_engine.HexSource().IsLoaded(); }
    bool IsWorkerRunning() const { return m_engine.IsWorkerRunning(); }
    bool IsLinkOpen(LinkKind kind) const { return kind == m_linkKind && m_engine.IsLinkOpen(); }
    int SerialPortCount() const { return m_portList.PortCount(); }
    CLoaderEngine::Snapshot EngineSnapshot() { return m_engine.GetSnapshot(); }

private:
    void FillSerialPorts();
    void ShowConsole();
    void SelectLink(LinkKind link);
    // Enables the chosen link's fields and disables the others'.
    void EnableLinkFields(LinkKind link);
    // The settings of the fields for the link to open; false (after saying why) when the
    // selected link cannot be made from them.
    bool ReadLinkSettings(LinkSettings& settings);
    void StopWorkerAndCloseLink();
    // True, after saying so in the log, when no file is loaded for a step that needs one.
    bool RefusedWithoutFile();
    // Buttons saved and greyed while the operation is under way.
    void StartOperation(FlashOperation operation, std::optional<StepTiming> timing = std::nullopt);
    // What the sequence reports, as the window shows it.
    void OnLog(const std::string& text, bool failure) override;
    void OnVersionAnswer(uint8_t major, uint8_t minor) override;
    void OnFinished(const FlashEnd& end) override;
    // What every engine notification ends with: buttons off once disconnected, then the hook.
    void FinishNotification();
    bool IsRemovedLinkDevice(const std::string& name) const;
    void LoadHexPath(const std::string& path);
    // The caption, and after it the name of the loaded file (none: an empty path).
    void ShowFileInTitle(const std::string& path);
    void Enable(int id, bool enable);

    IDialogView& m_view;
    ILoaderSink& m_sink;
    DialogOptions m_options;
    CSerialLink m_portList; // the serial ports the window offers, listed once when it opens
    CLoaderEngine m_engine;
    LinkKind m_linkKind = LINK_USB_HID; // of the link the engine was given last
    LinkSettings m_linkSettings;        // and what it was made with
    CFlashSequence m_sequence{m_engine, *this};
    // What the bar shows after a failed erase, program or verify, until the next operation.
    std::optional<std::pair<uint32_t, uint32_t>> m_barAfterFailure;
    uint8_t m_connected = 0;
    LinkKind m_selectedLink = LINK_USB_HID;
    std::string m_consoleText;
    std::string m_consoleShown; // what the log control holds, to append only what is new
    int32_t m_serialChecked = 0;
    int32_t m_usbChecked = 0;
    std::string m_vidText;
    std::string m_pidText;
    int32_t m_ethChecked = 0;
    uint32_t m_ipAddress = 0;
    uint32_t m_udpPort = 0;
    uint32_t g_savedButtons = 0;
    std::thread::id m_windowThread; // where the operator's boxes show; none before OnInitDialog
    std::map<int, bool> m_enabled;  // by template identifier; a control never set is enabled
};
