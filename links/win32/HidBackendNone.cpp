#include "links/HidBackend.h"

#include <cerrno>

namespace
{
// Until hidapi's Windows backend is built here, no USB device is ever found: the link then
// takes its ordinary not-found path and tells the operator so.
class CNoHidBackend final : public IHidBackend
{
public:
    std::vector<HidDeviceInfo> Enumerate() override { return {}; }
    HidHandle OpenPath(const char*, int* error) override
    {
        if (error != nullptr)
            *error = ENODEV;
        return nullptr;
    }
    int Write(HidHandle, const uint8_t*, size_t) override { return -1; }
    int ReadTimeout(HidHandle, uint8_t*, size_t, int) override { return -1; }
    void Close(HidHandle) override {}
};
} // namespace

IHidBackend& HidapiBackend()
{
    static CNoHidBackend backend;
    return backend;
}
