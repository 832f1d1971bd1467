#pragma once
#include "links/ByteLink.h"
#include "links/HidBackend.h"
#include "links/LinkSettings.h"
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

// Frames as 65-byte HID reports to the first present device with the vendor and product ids
// of its settings (only the device at their hidPath, when one is given).
class CHidLink final : public IByteLink
{
public:
    explicit CHidLink(const LinkSettings& settings = {}, IHidBackend* backend = nullptr); // nullptr: hidapi
    ~CHidLink() override;
    CHidLink(const CHidLink&) = delete;
    CHidLink& operator=(const CHidLink&) = delete;

    // False after telling the operator "USB Device with VID= 0x%1!X! and PID= 0x%2!X! is not
    // found". Ids above 0xFFFF never match.
    bool Open() override;
    bool IsOpen() const override { return m_device != nullptr; }
    bool Close() override;
    // ceil(n/64) reports, the last padded with 0xFF. False when nothing was sent or the last
    // report's write failed.
    bool Write(const uint8_t* data, int32_t length) override;
    // Waits for a report at most waitMs, clamped to 0..100 ms (< 0: 100 ms); returns the data
    // bytes it filled (64 for a whole report), or 0. `size` is not consulted.
    uint16_t Read(uint8_t* buffer, int32_t size, int waitMs) override;
    int ReadWaitMs() const override { return HID_READ_TIMEOUT_MS; }
    // The device opened last; before any, the ids (and the path asked for).
    std::string Name() const override;
    const std::string& OpenFailure() const override { return m_openFailure; }
    LinkGone Gone() const override { return DeviceLost() ? LinkGone::Removed : LinkGone::No; }
    // The device's own handle where the backend has one; otherwise the link waits in its reads.
    LinkWaitHandle WaitHandle() const override
    {
        return m_device != nullptr ? m_backend->ReadyHandle(m_device) : NO_WAIT_HANDLE;
    }
    bool WaitsInRead() const override { return WaitHandle() == NO_WAIT_HANDLE; }

    // True when `name` equals the saved device path apart from letter case.
    bool MatchesDevicePath(const char* name) const;
    // A read failed because the device went away; cleared by Open and Close.
    bool DeviceLost() const { return m_deviceLost.load(std::memory_order_relaxed); }
    const std::string& SavedDevicePath() const { return g_savedDevicePath; }
    // Of the last Open: the serial number of the device it took, and how many devices it could
    // have taken (the first that opened is the one).
    const std::string& OpenedSerial() const { return m_openedSerial; }
    size_t MatchingDevices() const { return m_matching; }
    HidOpenFailure LastFailure() const { return m_lastFailure; }
    const std::string& LastFailurePath() const { return m_lastFailurePath; }

private:
    LinkSettings m_settings;
    IHidBackend* m_backend;
    HidHandle m_device = nullptr;
    std::atomic<bool> m_deviceLost{false};
    HidOpenFailure m_lastFailure = HidOpenFailure::None;
    std::string m_lastFailurePath;
    std::string m_openFailure;
    std::string g_savedDevicePath; // the device the last successful Open matched
    std::string m_openedSerial;
    size_t m_matching = 0;
};
