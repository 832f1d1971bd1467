#pragma once
#include "links/ByteLink.h"
#include "links/LinkSettings.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int SERIAL_PORT_SLOTS = 25;
constexpr int SERIAL_PORT_NAME_SIZE = 64;
constexpr int SERIAL_PORT_DESCRIPTION_SIZE = 128;
constexpr int SERIAL_BAUD_COUNT = 5;

// The order of the port table: by name, then by the number in it, so ttyUSB2 comes before
// ttyUSB10 and COM2 before COM10.
bool SerialPortNameLess(const std::string& a, const std::string& b);

// A port as the system lists it: the name to open and, where the system has one, the name a
// person knows it by ("USB Serial Device (COM3)").
struct SerialPortEntry
{
    std::string name;
    std::string description;
};

// How a list shows a port: its description with the name to use ("USB Serial Device (COM3)"),
// or the name alone.
std::string SerialPortLabel(const char* name, const char* description);

// Frames as a plain byte stream on a serial port: 8N1, RTS raised, RTS/CTS left as the
// port had it, XON/XOFF off. A read returns within about 5 ms with what has arrived.
class CSerialLink final : public IByteLink
{
public:
    // Fills the port table with the serial ports present, in a stable order. The link opens
    // settings.serialDevice, or when that is empty the table's slot settings.comPortIndex, at
    // baud table entry settings.baudIndex.
    explicit CSerialLink(const LinkSettings& settings = {});
    ~CSerialLink() override;
    CSerialLink(const CSerialLink&) = delete;
    CSerialLink& operator=(const CSerialLink&) = delete;

    // A slot outside the table (or an empty one) is refused like a port that cannot be opened.
    // Failures tell the operator "Not able to open com port!" or "Error in setting the COM port!".
    bool Open() override;
    bool IsOpen() const override { return m_fd != NO_PORT; }
    bool Close() override;
    // All bytes in one write (looped until done or 500 + n ms passed).
    bool Write(const uint8_t* data, int32_t length) override;
    // Up to `size` bytes that arrive within the wait (< 0: about 5 ms); 0 when none came or on
    // error.
    uint16_t Read(uint8_t* buffer, int32_t size, int waitMs) override;
    int ReadWaitMs() const override;
    // The device path; "" for a slot the table does not have.
    std::string Name() const override;
    const std::string& OpenFailure() const override { return m_openFailure; }
    LinkGone Gone() const override { return HungUp() ? LinkGone::HungUp : LinkGone::No; }
    // Ready while bytes wait.
    LinkWaitHandle WaitHandle() const override;

    void RefreshPorts();
    int PortCount() const { return m_portCount; }
    const char* PortName(int index) const;        // nullptr outside the table
    const char* PortDescription(int index) const; // "" when the system has none; nullptr outside
    static uint32_t BaudRate(int baudIndex);      // 0 outside the table
    static int BaudIndex(uint32_t baudRate);      // -1 when not in the table
    int LastErrno() const { return m_lastErrno; } // cause of the last failed open
    // The other end went away (a pseudo-terminal's master closed, an adapter unplugged) and
    // nothing came since. Read from any thread.
    bool HungUp() const { return m_hungUp.load(std::memory_order_relaxed); }

private:
    // The table from the ports present, in its stable order.
    void FillPorts(std::vector<SerialPortEntry> ports);
    bool OpenPath(const char* devicePath);
    // Tells the operator why the port did not open, with errno-style `cause`.
    bool Refuse(const char* text, int cause);
    uint16_t ReadWithin(uint8_t* buffer, int32_t size, int waitMs);

    LinkSettings m_settings;
    char m_portNames[SERIAL_PORT_SLOTS][SERIAL_PORT_NAME_SIZE] = {};
    char m_portDescriptions[SERIAL_PORT_SLOTS][SERIAL_PORT_DESCRIPTION_SIZE] = {};
    int m_portCount = 0;
    static constexpr intptr_t NO_PORT = -1;
    intptr_t m_fd = NO_PORT; // the descriptor, or on Windows the port's handle
    // Windows: the overlapped read kept pending and the write's completion (POSIX: nothing).
    struct PortIo;
    std::unique_ptr<PortIo> m_io;
    int m_lastErrno = 0;
    std::string m_openFailure;
    std::atomic<bool> m_hungUp{false};
};
