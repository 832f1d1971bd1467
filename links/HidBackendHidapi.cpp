#include "links/HidBackend.h"
#include "links/HidDeviceIo.h"

#include <cerrno>
#include <hidapi/hidapi.h>
#include <mutex>

namespace
{

class CHidapiBackend final : public IHidBackend
{
public:
    std::vector<HidDeviceInfo> Enumerate() override
    {
        std::vector<HidDeviceInfo> devices;
        if (!Initialised())
            return devices;
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d != nullptr; d = d->next)
        {
            HidDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.serialNumber = HidTextToUtf8(d->serial_number);
            info.product = HidTextToUtf8(d->product_string);
            info.manufacturer = HidTextToUtf8(d->manufacturer_string);
            devices.push_back(std::move(info));
        }
        // The list belongs to hidapi; by now each entry's text has been copied, so nothing
        // returned points into it.
        hid_free_enumeration(list);
        return devices;
    }

    HidHandle OpenPath(const char* path, int* error) override
    {
        if (!Initialised())
        {
            if (error)
                *error = ENODEV;
            return nullptr;
        }
        return HidDeviceOpen(path, error);
    }

    int Write(HidHandle device, const uint8_t* report, size_t length) override
    {
        return HidDeviceWrite(device, report, length);
    }

    int ReadTimeout(HidHandle device, uint8_t* data, size_t length, int milliseconds) override
    {
        return HidDeviceRead(device, data, length, milliseconds);
    }

    LinkWaitHandle ReadyHandle(HidHandle device) override { return HidDeviceReadyHandle(device); }

    void Close(HidHandle device) override { HidDeviceClose(device); }

private:
    bool Initialised()
    {
        // Runs hid_init once even if threads race here. A failure is remembered and not retried:
        // enumeration then stays empty and opens give ENODEV.
        std::call_once(m_initOnce, [this] { m_initOk = hid_init() == 0; });
        return m_initOk;
    }

    std::once_flag m_initOnce;
    bool m_initOk = false;
};

// Expects a valid code point, which the caller ensures. Example: 0xE9 takes the two-byte branch
// and gives 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80)
    {
        out += static_cast<char>(c);
    }
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string HidTextToUtf8(const wchar_t* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (; *text != L'\0'; ++text)
    {
        auto c = static_cast<uint32_t>(*text);
        if constexpr (sizeof(wchar_t) == 2)
        {
            // UTF-16: a character beyond the first 64 Ki comes as a pair.
            const auto next = static_cast<uint32_t>(text[1]);
            // Reading text[1] stays in bounds, as *text is not the terminator. Example: 0xD83D
            // 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF)
            {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++text;
            }
        }
        // Surrogates still present here had no partner.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

IHidBackend& HidapiBackend()
{
    static CHidapiBackend backend;
    return backend;
}
