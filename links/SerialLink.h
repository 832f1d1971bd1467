#pragma once
#include <atomic>
#include <cstdint>

constexpr int SERIAL_PORT_SLOTS = 25;
constexpr int SERIAL_PORT_NAME_SIZE = 64;
constexpr int SERIAL_BAUD_COUNT = 5;

// Frames as a plain byte stream on a serial port: 8N1, RTS raised, RTS/CTS left as the
// port had it, XON/XOFF off. A read returns within about 5 ms with what has arrived.
class CSerialLink
{
public:
    CSerialLink(); // fills the port table with the serial ports present, in a stable order
    ~CSerialLink();
    CSerialLink(const CSerialLink&) = delete;
    CSerialLink& operator=(const CSerialLink&) = delete;

    // Opens table slot comPortIndex at baud table entry baudIndex. Indexes outside the
    // tables (or an empty slot) are refused like a port that cannot be opened.
    // Outcome through IsOpen(); failures tell the operator "Not able to open com port!" or
    // "Error in setting the COM port!".
    void Open(int comPortIndex, int baudIndex);
    // The same for an explicit device path (a pseudo-terminal, /dev/ttyACM0, ...).
    void OpenPath(const char* devicePath, int baudIndex);
    bool IsOpen() const { return m_fd >= 0; }
    bool Close();
    // All bytes in one write (looped until done or 500 + n ms passed). True on success.
    bool Write(const uint8_t* data, int32_t length);
    // Up to `size` bytes that arrive within about 5 ms; 0 when none came or on error.
    uint16_t Read(uint8_t* buffer, int32_t size);
    // Read without waiting: bytes that have already arrived, or 0.
    uint16_t ReadNow(uint8_t* buffer, int32_t size);
    // Polls readable while bytes wait; -1 when not open.
    int ReadableDescriptor() const { return m_fd; }

    void RefreshPorts();
    int PortCount() const { return m_portCount; }
    const char* PortName(int index) const;        // nullptr outside the table
    static uint32_t BaudRate(int baudIndex);      // 0 outside the table
    static int BaudIndex(uint32_t baudRate);      // -1 when not in the table
    int LastErrno() const { return m_lastErrno; } // cause of the last failed open
    // The other end went away (a pseudo-terminal's master closed, an adapter unplugged) and
    // nothing came since. Read from any thread.
    bool HungUp() const { return m_hungUp.load(std::memory_order_relaxed); }

private:
    uint16_t ReadWithin(uint8_t* buffer, int32_t size, int waitMs);

    char m_portNames[SERIAL_PORT_SLOTS][SERIAL_PORT_NAME_SIZE] = {};
    int m_portCount = 0;
    int m_fd = -1;
    int m_lastErrno = 0;
    std::atomic<bool> m_hungUp{false};
};
