#pragma once
// HID devices as a test scripts them, for the USB link in place of hidapi.
#include "links/HidBackend.h"
#include "support/Bytes.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

// A scripted set of HID devices: records every report written, hands out queued reads
// (data, time-out or error) and refuses opens with a chosen errno.
class CScriptedHidBackend : public IHidBackend
{
public:
    struct ReadStep
    {
        int result; // byte count, 0 (time-out) or -1 (device gone)
        Bytes data;
    };

    std::vector<HidDeviceInfo> devices;
    std::map<std::string, int> openErrors; // path -> errno of a refused open
    std::deque<int> writeResults;          // results of the next writes; 65 afterwards
    std::deque<ReadStep> reads;            // time-out once empty

    std::vector<Bytes> written;
    std::vector<std::string> opened;
    std::vector<std::string> closed;
    int calls = 0;

    void AddDevice(const std::string& path, uint16_t vid, uint16_t pid)
    {
        HidDeviceInfo info;
        info.path = path;
        info.vendorId = vid;
        info.productId = pid;
        devices.push_back(info);
    }

    std::vector<HidDeviceInfo> Enumerate() override
    {
        ++calls;
        return devices;
    }

    HidHandle OpenPath(const char* path, int* error) override
    {
        ++calls;
        auto refused = openErrors.find(path);
        if (refused != openErrors.end())
        {
            *error = refused->second;
            return nullptr;
        }
        opened.emplace_back(path);
        m_handles.push_back(path);
        return &m_handles.back();
    }

    int Write(HidHandle, const uint8_t* report, size_t length) override
    {
        ++calls;
        written.emplace_back(report, report + length);
        if (writeResults.empty())
            return static_cast<int>(length);
        int result = writeResults.front();
        writeResults.pop_front();
        return result;
    }

    int ReadTimeout(HidHandle, uint8_t* data, size_t length, int milliseconds) override
    {
        ++calls;
        lastReadLength = length;
        lastReadTimeout = milliseconds;
        if (reads.empty())
            return 0;
        ReadStep step = reads.front();
        reads.pop_front();
        if (!step.data.empty())
            std::memcpy(data, step.data.data(), std::min(step.data.size(), length));
        return step.result;
    }

    void Close(HidHandle device) override
    {
        ++calls;
        closed.push_back(*static_cast<std::string*>(device));
    }

    size_t lastReadLength = 0;
    int lastReadTimeout = 0;

private:
    std::deque<std::string> m_handles; // stable addresses serve as handles
};
