#pragma once
#include "links/HidBackend.h"
#include <atomic>
#include <cstdint>
#include <string>

constexpr int HID_REPORT_SIZE = 65; // report id 0 plus 64 data bytes
constexpr int HID_REPORT_DATA = 64;
constexpr int HID_READ_TIMEOUT_MS = 100;

enum class HidOpenFailure
{
    None,
    NotFound,   // no present device has the ids
    NoAccess,   // found, but the system refused to open it (EACCES/EPERM)
    Busy,       // found, but another program holds it
    OpenFailed, // found, but the open failed for another reason
};

// Frames as 65-byte HID reports to the first present device with the vendor and product ids.
class CHidLink
{
public:
    explicit CHidLink(IHidBackend* backend = nullptr); // nullptr: hidapi
    ~CHidLink();
    CHidLink(const CHidLink&) = delete;
    CHidLink& operator=(const CHidLink&) = delete;

    // Returns 1 when a matching device is open, else 0 after telling the operator
    // "USB Device with VID= 0x%1!X! and PID= 0x%2!X! is not found". Ids above 0xFFFF never
    // match. A non-empty devicePath restricts the match to that device.
    int Open(uint32_t vendorId, uint32_t productId, const char* devicePath = nullptr);
    bool IsOpen() const { return m_device != nullptr; }
    void Close();
    // ceil(n/64) reports, the last padded with 0xFF. Returns 0 when nothing was sent, else
    // nonzero when the last report's write succeeded.
    int Write(const uint8_t* data, int32_t length);
    // Waits at most 100 ms for a report; returns the data bytes it filled (64 for a whole
    // report), or 0. `size` is not consulted: the buffer must hold 64 bytes.
    uint16_t Read(uint8_t* buffer, int32_t size);
    // Read with a wait of at most `waitMs` (clamped to 0..100 ms): hidapi gives no descriptor
    // to poll, so the engine waits in the read itself and chooses how long.
    uint16_t ReadWithin(uint8_t* buffer, int32_t size, int waitMs);

    // True when `name` equals the saved device path apart from letter case.
    bool MatchesDevicePath(const char* name) const;
    // A read failed because the device went away; cleared by Open and Close.
    bool DeviceLost() const { return m_deviceLost.load(std::memory_order_relaxed); }
    const std::string& SavedDevicePath() const { return g_savedDevicePath; }
    HidOpenFailure LastFailure() const { return m_lastFailure; }
    const std::string& LastFailurePath() const { return m_lastFailurePath; }

private:
    IHidBackend* m_backend;
    HidHandle m_device = nullptr;
    std::atomic<bool> m_deviceLost{false};
    HidOpenFailure m_lastFailure = HidOpenFailure::None;
    std::string m_lastFailurePath;
    std::string g_savedDevicePath; // the device the last successful Open matched
};
