#include "links/HidLink.h"

#include "common/LogTexts.h"
#include "common/MessageFormat.h"
#include "common/OperatorMessage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

HidOpenFailure FailureFromErrno(int error)
{
    switch (error)
    {
    case EACCES:
    case EPERM:
        return HidOpenFailure::NoAccess;
    case EBUSY:
        return HidOpenFailure::Busy;
    default:
        return HidOpenFailure::OpenFailed;
    }
}

} // namespace

CHidLink::CHidLink(const LinkSettings& settings, IHidBackend* backend)
    : m_settings(settings), m_backend(backend ? backend : &HidapiBackend())
{
}

CHidLink::~CHidLink()
{
    Close();
}

bool CHidLink::Open()
{
    // Reopening without a Close would leak the device held so far.
    Close();
    m_lastFailure = HidOpenFailure::None;
    m_lastFailurePath.clear();
    m_openFailure.clear();
    m_matching = 0;
    m_openedSerial.clear();

    const uint32_t vendorId = m_settings.vendorId;
    const uint32_t productId = m_settings.productId;
    const std::string& devicePath = m_settings.hidPath;
    const std::vector<HidDeviceInfo> present = m_backend->Enumerate();
    for (const HidDeviceInfo& info : present)
    {
        // 16-bit ids against the full 32-bit settings: 0x104D8 is not 0x04D8.
        m_matching += info.vendorId == vendorId && info.productId == productId &&
                      (devicePath.empty() || info.path == devicePath);
    }
    for (const HidDeviceInfo& info : present)
    {
        if (info.vendorId != vendorId || info.productId != productId)
            continue;
        if (!devicePath.empty() && info.path != devicePath)
            continue;

        int error = 0;
        HidHandle device = m_backend->OpenPath(info.path.c_str(), &error);
        if (device != nullptr)
        {
            m_device = device;
            g_savedDevicePath = info.path;
            m_openedSerial = info.serialNumber;
            m_lastFailure = HidOpenFailure::None;
            m_lastFailurePath.clear();
            return true;
        }
        // Keep looking, but remember the first refusal so the operator can be told the fix.
        if (m_lastFailure == HidOpenFailure::None)
        {
            m_lastFailure = FailureFromErrno(error);
            m_lastFailurePath = info.path;
        }
    }

    if (m_lastFailure == HidOpenFailure::None)
        m_lastFailure = HidOpenFailure::NotFound;
    m_openFailure = FormatMessage(LogText::HidNotFound, {vendorId, productId});
    ShowOperatorMessage(m_openFailure, "", MessageIcon::Error);
    return false;
}

bool CHidLink::Close()
{
    const bool held = m_device != nullptr;
    if (held)
    {
        m_backend->Close(m_device);
        m_device = nullptr;
    }
    m_deviceLost.store(false, std::memory_order_relaxed);
    return held;
}

bool CHidLink::Write(const uint8_t* data, int32_t length)
{
    if (m_device == nullptr || length <= 0 || data == nullptr)
        return false;

    const uint32_t total = static_cast<uint32_t>(length);
    const uint32_t reports = (total - 1) / HID_REPORT_DATA + 1;
    uint8_t report[HID_REPORT_SIZE];
    bool lastOk = false;
    for (uint32_t i = 0; i < reports; ++i)
    {
        const uint32_t offset = i * HID_REPORT_DATA;
        const uint32_t chunk = (total - offset < HID_REPORT_DATA) ? total - offset : HID_REPORT_DATA;
        std::memset(report, 0xFF, sizeof report);
        report[0] = 0; // the device uses no numbered reports
        std::memcpy(report + 1, data + offset, chunk);
        // A failed report does not stop the frame: the engine resends the whole frame anyway.
        lastOk = m_backend->Write(m_device, report, sizeof report) > 0;
    }
    return lastOk;
}

uint16_t CHidLink::Read(uint8_t* buffer, int32_t /*size*/, int waitMs)
{
    if (m_device == nullptr || buffer == nullptr)
        return 0;

    // Without a handle to wait on, the read is the wait: the caller chooses how long.
    const int wait = waitMs < 0 ? HID_READ_TIMEOUT_MS : std::min(waitMs, HID_READ_TIMEOUT_MS);
    uint8_t data[HID_REPORT_DATA];
    int n = m_backend->ReadTimeout(m_device, data, sizeof data, wait);
    if (n < 0)
    {
        m_deviceLost.store(true, std::memory_order_relaxed);
        return 0;
    }
    if (n > HID_REPORT_DATA)
        n = HID_REPORT_DATA;
    // Only the bytes the device filled: stale buffer bytes must never reach the decoder.
    std::memcpy(buffer, data, static_cast<size_t>(n));
    return static_cast<uint16_t>(n);
}

std::string CHidLink::Name() const
{
    if (!g_savedDevicePath.empty())
        return g_savedDevicePath;
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB 0x%X:0x%X", m_settings.vendorId, m_settings.productId);
    return m_settings.hidPath.empty() ? ids : std::string(ids) + " at " + m_settings.hidPath;
}

bool CHidLink::MatchesDevicePath(const char* name) const
{
    if (name == nullptr || g_savedDevicePath.empty())
        return false;
    const size_t length = std::strlen(name);
    if (length != g_savedDevicePath.size())
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        const auto a = static_cast<unsigned char>(name[i]);
        const auto b = static_cast<unsigned char>(g_savedDevicePath[i]);
        if (std::toupper(a) != std::toupper(b))
            return false;
    }
    return true;
}
