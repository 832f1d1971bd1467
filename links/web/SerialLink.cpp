// A serial port through WebSerial. The browser's chooser needs a click and the port opens
// asynchronously, so the page asks for the port and opens it at the window's rate, 8N1, before
// it hands Connect to the window's logic; the one slot of the port table stands for that port.
// The page's side is Module.tovikDevices.serial.
#include "links/SerialLink.h"

#include "common/LogTexts.h"

#include <emscripten/emscripten.h>

#include <cerrno>
#include <cstdint>

// clang-format off
EM_JS(int, tovik_serial_open, (uint32_t baud), { return Module.tovikDevices.serial.open(baud); });
EM_JS(int, tovik_serial_write, (const uint8_t* data, int length), {
    return Module.tovikDevices.serial.write(HEAPU8.slice(data, data + length)) ? 1 : 0;
});
EM_JS(int, tovik_serial_read, (uint8_t* data, int length), {
    return Module.tovikDevices.serial.read(HEAPU8.subarray(data, data + length));
});
EM_JS(void, tovik_serial_close, (), { Module.tovikDevices.serial.close(); });
// clang-format on

// Nothing to keep beside the page's own port.
struct CSerialLink::PortIo
{
};

namespace
{
// The slot's name, and what the list shows for it.
constexpr const char* BROWSER_PORT = "WebSerial";
constexpr const char* BROWSER_PORT_DESCRIPTION = "Chosen on Connect";
constexpr intptr_t OPEN_PORT = 1;
} // namespace

CSerialLink::CSerialLink(const LinkSettings& settings) : m_settings(settings)
{
    RefreshPorts();
}

CSerialLink::~CSerialLink()
{
    Close();
}

void CSerialLink::RefreshPorts()
{
    FillPorts({{BROWSER_PORT, BROWSER_PORT_DESCRIPTION}});
}

int CSerialLink::ReadWaitMs() const
{
    return 0;
}

bool CSerialLink::OpenPath(const char* devicePath)
{
    const uint32_t baud = BaudRate(m_settings.baudIndex);
    if (baud == 0)
        return Refuse(LogText::SerialSetupFailed, EINVAL);
    if (std::string(devicePath) != BROWSER_PORT)
        return Refuse(LogText::SerialOpenFailed, ENOENT);
    // ENOENT: none was chosen; EINVAL: it is open at another rate; EIO: it did not open.
    const int cause = tovik_serial_open(baud);
    if (cause != 0)
        return Refuse(cause == EINVAL ? LogText::SerialSetupFailed : LogText::SerialOpenFailed, cause);
    m_fd = OPEN_PORT;
    m_lastErrno = 0;
    m_hungUp.store(false, std::memory_order_relaxed);
    return true;
}

bool CSerialLink::Close()
{
    if (m_fd == NO_PORT)
        return false;
    tovik_serial_close();
    m_fd = NO_PORT;
    return true;
}

// The page queues the bytes on the port's writer, which sends them in order.
bool CSerialLink::Write(const uint8_t* data, int32_t length)
{
    if (m_fd == NO_PORT || length < 0 || (data == nullptr && length > 0))
        return false;
    return tovik_serial_write(data, length) != 0;
}

uint16_t CSerialLink::Read(uint8_t* buffer, int32_t size, int waitMs)
{
    return ReadWithin(buffer, size, waitMs);
}

// What has arrived, at once: nothing waits in a page.
uint16_t CSerialLink::ReadWithin(uint8_t* buffer, int32_t size, int)
{
    if (m_fd == NO_PORT || buffer == nullptr || size <= 0)
        return 0;
    const int n = tovik_serial_read(buffer, std::min<int32_t>(size, UINT16_MAX));
    if (n < 0)
    {
        m_hungUp.store(true, std::memory_order_relaxed); // the port went away
        return 0;
    }
    if (n > 0)
        m_hungUp.store(false, std::memory_order_relaxed);
    return static_cast<uint16_t>(n);
}

LinkWaitHandle CSerialLink::WaitHandle() const
{
    return NO_WAIT_HANDLE;
}
