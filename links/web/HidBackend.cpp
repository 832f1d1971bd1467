// WebHID's devices as the USB link's backend. Only a click may open the browser's chooser, and
// opening a device there is asynchronous, so the page asks for the device and opens it before it
// hands Connect to the window's logic; from then on the link lists, writes and reads the
// devices the page holds as it does hidapi's. The page's side is Module.tovikDevices.hid.
#include "links/HidBackend.h"

#include <emscripten/emscripten.h>

#include <cstdint>

// clang-format off
EM_JS(int, tovik_hid_count, (), { return Module.tovikDevices.hid.count(); });
EM_JS(int, tovik_hid_vendor, (int index), { return Module.tovikDevices.hid.vendorId(index); });
EM_JS(int, tovik_hid_product, (int index), { return Module.tovikDevices.hid.productId(index); });
EM_JS(void, tovik_hid_text, (int index, int field, char* out, int size), {
    const hid = Module.tovikDevices.hid;
    stringToUTF8(field === 0 ? hid.path(index) : hid.productName(index), out, size);
});
EM_JS(int, tovik_hid_open, (const char* path), {
    return Module.tovikDevices.hid.open(UTF8ToString(path));
});
EM_JS(int, tovik_hid_write, (int handle, const uint8_t* report, int length), {
    return Module.tovikDevices.hid.write(handle, HEAPU8.slice(report, report + length));
});
EM_JS(int, tovik_hid_read, (int handle, uint8_t* data, int length), {
    return Module.tovikDevices.hid.read(handle, HEAPU8.subarray(data, data + length));
});
EM_JS(void, tovik_hid_close, (int handle), { Module.tovikDevices.hid.close(handle); });
// clang-format on

namespace
{
constexpr int TEXT_SIZE = 256;

std::string DeviceText(int index, int field)
{
    char text[TEXT_SIZE] = {};
    tovik_hid_text(index, field, text, TEXT_SIZE);
    return text;
}

int AsId(HidHandle device)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(device));
}

class CWebHidBackend final : public IHidBackend
{
public:
    std::vector<HidDeviceInfo> Enumerate() override
    {
        std::vector<HidDeviceInfo> devices;
        const int count = tovik_hid_count();
        for (int i = 0; i < count; ++i)
        {
            HidDeviceInfo info;
            info.path = DeviceText(i, 0);
            info.vendorId = static_cast<uint16_t>(tovik_hid_vendor(i));
            info.productId = static_cast<uint16_t>(tovik_hid_product(i));
            info.product = DeviceText(i, 1); // WebHID gives no serial number or manufacturer
            devices.push_back(info);
        }
        return devices;
    }

    HidHandle OpenPath(const char* path, int* error) override
    {
        const int handle = tovik_hid_open(path);
        if (handle <= 0)
        {
            *error = -handle;
            return nullptr;
        }
        return reinterpret_cast<HidHandle>(static_cast<intptr_t>(handle));
    }

    int Write(HidHandle device, const uint8_t* report, size_t length) override
    {
        return tovik_hid_write(AsId(device), report, static_cast<int>(length));
    }

    // Nothing waits in a page: what has arrived, at once.
    int ReadTimeout(HidHandle device, uint8_t* data, size_t length, int) override
    {
        return tovik_hid_read(AsId(device), data, static_cast<int>(length));
    }

    void Close(HidHandle device) override { tovik_hid_close(AsId(device)); }
};
} // namespace

IHidBackend& HidapiBackend()
{
    static CWebHidBackend backend;
    return backend;
}
