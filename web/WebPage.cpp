// tovik-loader in a web page: the window's logic with the web view, on the page's one thread.
// The page's script calls the functions below for what the browser reports (clicks, timer
// ticks, reports and serial bytes, removals, files); every call ends with the engine's turn and
// the notifications it posted, as the desktop worker and the window's queue would have them.
#include "dialog/DialogLogic.h"
#include "dialog/FieldText.h"
#include "links/SerialLink.h"
#include "web/WebView.h"

#include <emscripten/emscripten.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

// clang-format off
EM_JS(void, page_turn_in, (int milliseconds), { Module.tovikPage.turnIn(milliseconds); });
EM_JS(void, page_hold, (int milliseconds), { Module.tovikPage.hold(milliseconds); });
// clang-format on

namespace
{
// Turns taken one after the other while each brings a notification that may prepare the next
// command; more wait for the browser's next round.
constexpr int TURNS_PER_CALL = 64;

class CWebPage
{
public:
    explicit CWebPage(bool allLinks)
        : m_view([this](int milliseconds, std::function<void()> then)
                 { Hold(milliseconds, std::move(then)); }),
          m_logic(m_view, m_events, Options(allLinks))
    {
        m_view.CreateControls();
        m_logic.OnInitDialog();
    }

    CDialogLogic& Logic() { return m_logic; }
    CWebView& View() { return m_view; }
    bool Held() const { return static_cast<bool>(m_then); }

    // What the browser reports for the window: at once, or after a pause in progress.
    void Input(std::function<void()> input)
    {
        if (Held())
        {
            m_heldInputs.push_back(std::move(input));
            return;
        }
        input();
        Turns();
    }

    // The browser's time for the engine, or bytes for it: a turn, and what it posted.
    void Turns()
    {
        int dueMs = -1;
        for (int turn = 0; turn < TURNS_PER_CALL; ++turn)
        {
            dueMs = m_logic.RunEngineTurn();
            if (!Deliver() || Held())
            {
                break;
            }
            dueMs = 0; // what was handled may have prepared the next command
        }
        page_turn_in(dueMs);
    }

    // The pause's time has passed: the chain, then what came meanwhile, in its order.
    void PauseOver()
    {
        if (!Held())
        {
            return;
        }
        const std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        then();
        while (!m_heldInputs.empty() && !Held())
        {
            const std::function<void()> input = std::move(m_heldInputs.front());
            m_heldInputs.pop_front();
            input();
        }
        Turns();
    }

private:
    static DialogOptions Options(bool allLinks)
    {
        DialogOptions options;
        options.allLinks = allLinks;
        options.engineTurns = true;
        options.withoutUdp = true;
        return options;
    }

    void Hold(int milliseconds, std::function<void()> then)
    {
        m_then = std::move(then);
        page_hold(milliseconds);
    }

    // The notifications waiting, to the logic; none while held. True when there were any.
    bool Deliver()
    {
        bool any = false;
        while (!Held())
        {
            const std::optional<LoaderEvent> event = m_events.TryPop();
            if (!event)
            {
                break;
            }
            m_logic.OnLoaderEvent(*event);
            any = true;
        }
        return any;
    }

    CLoaderEventQueue m_events;
    CWebView m_view;
    CDialogLogic m_logic;
    std::function<void()> m_then;
    std::deque<std::function<void()>> m_heldInputs;
};

std::unique_ptr<CWebPage> g_page;

// What Connect has to ask the browser for first (only a click may open its chooser).
enum ConnectNeeds
{
    NEEDS_NOTHING = 0,
    NEEDS_USB_DEVICE = 1,
    NEEDS_SERIAL_PORT = 2,
};

uint32_t ScannedId(int id)
{
    uint32_t value = 0;
    return ScanHex(g_page->View().ControlText(id), value) && value <= 0xFFFF ? value : 0;
}
} // namespace

extern "C"
{
    EMSCRIPTEN_KEEPALIVE void tovik_start(int allLinks)
    {
        g_page = std::make_unique<CWebPage>(allLinks != 0);
    }

    EMSCRIPTEN_KEEPALIVE void tovik_command(int id)
    {
        g_page->Input([id] { g_page->Logic().OnCommand(id); });
    }

    EMSCRIPTEN_KEEPALIVE void tovik_timer(int id)
    {
        g_page->Input([id] { g_page->Logic().OnTimer(id); });
    }

    EMSCRIPTEN_KEEPALIVE void tovik_turn()
    {
        g_page->Turns();
    }

    EMSCRIPTEN_KEEPALIVE void tovik_pause_over()
    {
        g_page->PauseOver();
    }

    // Load Hex File once the browser's chooser closed: `path` in the page's file system, or "" when
    // the operator cancelled.
    EMSCRIPTEN_KEEPALIVE void tovik_file_chosen(const char* path)
    {
        g_page->Input(
            [file = std::string(path)]
            {
                g_page->View().ChosenFile(file);
                g_page->Logic().OnCommand(IDC_LOAD_HEX);
                g_page->View().ChosenFile({});
            });
    }

    EMSCRIPTEN_KEEPALIVE void tovik_file_dropped(const char* path)
    {
        g_page->Input([file = std::string(path)] { g_page->Logic().LoadHexFileFrom(file); });
    }

    EMSCRIPTEN_KEEPALIVE int tovik_takes_files()
    {
        return g_page->Logic().TakesFiles() ? 1 : 0;
    }

    EMSCRIPTEN_KEEPALIVE void tovik_removed(const char* path)
    {
        g_page->Input([device = std::string(path)] { g_page->Logic().OnDeviceRemoved(device); });
    }

    // The page is being closed or the operator asked to end: the window's exit question.
    EMSCRIPTEN_KEEPALIVE void tovik_close()
    {
        g_page->Input([] { g_page->Logic().OnBnClickedCancel(); });
    }

    EMSCRIPTEN_KEEPALIVE int tovik_connect_needs()
    {
        CDialogLogic& logic = g_page->Logic();
        if (logic.IsConnected() || g_page->Held())
        {
            return NEEDS_NOTHING;
        }
        switch (logic.SelectedLink())
        {
        case LINK_USB_HID:
            return NEEDS_USB_DEVICE;
        case LINK_SERIAL:
            return NEEDS_SERIAL_PORT;
        default:
            return NEEDS_NOTHING;
        }
    }

    // The ids in the window's fields, for the chooser's filter; 0 when a field does not scan
    // (the logic then refuses Connect with its own words).
    EMSCRIPTEN_KEEPALIVE uint32_t tovik_usb_vendor()
    {
        return ScannedId(IDC_VID);
    }

    EMSCRIPTEN_KEEPALIVE uint32_t tovik_usb_product()
    {
        return ScannedId(IDC_PID);
    }

    // The rate chosen in the window, which the page opens the port at.
    EMSCRIPTEN_KEEPALIVE uint32_t tovik_serial_baud()
    {
        const int position = g_page->View().ListSelection(IDC_BAUD_RATE);
        return CSerialLink::BaudRate(position < 0 ? DEFAULT_BAUD_POSITION : position);
    }

    EMSCRIPTEN_KEEPALIVE void tovik_about()
    {
        g_page->Input([] { g_page->Logic().OnAbout(); });
    }

    // Whether leaving the page would cut an operation or a connection short.
    EMSCRIPTEN_KEEPALIVE int tovik_busy()
    {
        return g_page->Logic().IsConnected() ? 1 : 0;
    }
}
