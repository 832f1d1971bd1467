// The window's logic on a host without threads (a web page): the front end takes the engine's
// turns itself, and its pause after Connect holds what comes for the window instead of
// blocking. Linked with the guard that stops a test at its first thread.
#include "dialog/DialogLogic.h"
#include "harness/HexWriter.h"
#include "support/DeviceFlash.h"
#include "support/HexTempFile.h"
#include "support/ScriptedDialogView.h"
#include "support/SimHidDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
uint32_t g_now = 1;
uint32_t HostTick()
{
    return g_now;
}

// A view that cannot block: the pause's continuation waits for the test.
class CHoldingView final : public CScriptedView
{
public:
    void PauseThen(int milliseconds, std::function<void()> then) override
    {
        pauses.push_back({milliseconds, EnabledButtons()});
        held = std::move(then);
    }
    std::function<void()> held;
};

class DialogTurnsTest : public ::testing::Test
{
protected:
    DialogTurnsTest()
    {
        g_now = 1;
        DialogOptions options;
        options.hidBackend = &m_device;
        options.tickSource = HostTick;
        options.engineTurns = true;
        m_logic = std::make_unique<CDialogLogic>(m_view, m_events, options);
        m_logic->OnInitDialog();
    }

    // The page's loop: a turn, then, unless the window is held, what the turn posted and the
    // timers; the clock moves on to the turn's deadline when nothing came.
    void Turns(size_t limit, bool holding, const std::function<bool()>& done)
    {
        for (size_t turn = 0; turn < limit && !done(); ++turn)
        {
            const int dueMs = m_logic->RunEngineTurn();
            bool any = false;
            while (!holding)
            {
                const std::optional<LoaderEvent> event = m_events.TryPop();
                if (!event)
                {
                    break;
                }
                m_logic->OnLoaderEvent(*event);
                any = true;
            }
            if (!holding)
            {
                m_view.Tick(*m_logic);
            }
            if (!any)
            {
                g_now += static_cast<uint32_t>(std::max(dueMs, 1));
            }
        }
    }

    bool Logged(const std::string& line) const
    {
        const std::vector<std::string> lines = m_view.LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    CSimHidDevice m_device;
    CHoldingView m_view;
    CLoaderEventQueue m_events;
    std::unique_ptr<CDialogLogic> m_logic;
};

TEST_F(DialogTurnsTest, ConnectWithAFileHoldsTheWindowThenFlashesOnTheHostsTurns)
{
    const std::vector<uint8_t> firmware = MakeSampleFirmware(6000, 7);
    CHexTempFile hex(WriteIntelHex(firmware.data(), firmware.size(), kDeviceFlashBase));
    m_logic->LoadHexFileFrom(hex.Path());
    ASSERT_TRUE(m_logic->IsHexLoaded());

    ASSERT_TRUE(m_logic->OnCommand(IDC_CONNECT));
    EXPECT_FALSE(m_logic->IsWorkerRunning());
    ASSERT_EQ(m_view.pauses.size(), 1u);
    EXPECT_EQ(m_view.pauses[0].milliseconds, CONNECT_PAUSE_MS);
    ASSERT_TRUE(m_view.held);

    // While the window is held the engine still runs: the version goes out and its answer
    // waits, and nothing of the flash has started.
    Turns(5, true, [] { return false; });
    EXPECT_EQ(m_device.Counters().versionRequests, 1u);
    EXPECT_EQ(m_device.Counters().eraseRequests, 0u);

    g_now += CONNECT_PAUSE_MS;
    std::function<void()> then = std::move(m_view.held);
    then();
    Turns(20000, false, [this] { return Logged("Command issued to run application"); });

    EXPECT_TRUE(Logged("Verification successfull")) << m_view.log;
    EXPECT_TRUE(Logged("Command issued to run application")) << m_view.log;
    EXPECT_EQ(m_device.Flash(), FlashHolding(firmware));
    EXPECT_FALSE(m_logic->IsWorkerRunning());
}

// With every link shown, a front end that cannot send UDP keeps the Ethernet settings hidden
// and shows the serial ones.
TEST(DialogWithoutUdpTest, AllLinksShowsSerialButNotEthernet)
{
    CScriptedView view;
    CLoaderEventQueue events;
    DialogOptions options;
    options.allLinks = true;
    options.withoutUdp = true;
    CDialogLogic logic(view, events, options);
    logic.OnInitDialog();
    for (const int id : ALL_LINKS_CONTROLS)
    {
        const bool ethernet =
            std::find(ETHERNET_CONTROLS.begin(), ETHERNET_CONTROLS.end(), id) != ETHERNET_CONTROLS.end();
        EXPECT_EQ(view.At(id).shown, !ethernet) << id;
    }
}
} // namespace
