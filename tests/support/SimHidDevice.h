#pragma once
// A USB bootloader for the USB link in place of hidapi: the simulated bootloader answers every
// frame the reports carry, in reports padded with 0xFF as a device pads them. Safe to use from
// the engine's worker while the test looks on; it can be unplugged.
#include "hexfile/FlashImage.h"
#include "links/HidBackend.h"
#include "sim/BootSim.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CSimHidDevice final : public IHidBackend
{
public:
    static constexpr uint16_t kVendorId = 0x4D8; // the window's default ids
    static constexpr uint16_t kProductId = 0xF7A8;
    static constexpr size_t kReportData = 64;

    explicit CSimHidDevice(const SimOptions& options = {}, std::string path = "sim-hid-0")
        : m_sim(options), m_path(std::move(path))
    {
    }

    const std::string& Path() const { return m_path; }

    // Gone from the bus: no longer listed, and a read in progress fails as hidapi's does.
    void Unplug()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_present = false;
        m_changed.notify_all();
    }

    // The flash window as the device holds it now.
    std::vector<uint8_t> Flash() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::vector<uint8_t>(m_sim.Flash(), m_sim.Flash() + FLASH_IMAGE_SIZE);
    }
    SimCounters Counters() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sim.Counters();
    }

    std::vector<HidDeviceInfo> Enumerate() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_present)
        {
            return {};
        }
        HidDeviceInfo info;
        info.path = m_path;
        info.vendorId = kVendorId;
        info.productId = kProductId;
        return {info};
    }

    HidHandle OpenPath(const char* path, int* error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_present || m_path != path)
        {
            *error = ENOENT;
            return nullptr;
        }
        return this;
    }

    int Write(HidHandle, const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_present || length < 2)
        {
            return -1;
        }
        // The report id first, then the frame's bytes.
        m_sim.Feed(report + 1, length - 1,
                   [this](const SimEvent& event)
                   {
                       for (uint8_t copy = 0; event.answer != nullptr && copy < event.answerCopies; ++copy)
                       {
                           std::array<uint8_t, kReportData> answer;
                           answer.fill(0xFF);
                           std::memcpy(answer.data(), event.answer,
                                       std::min<size_t>(event.answerLength, kReportData));
                           m_reports.push_back(answer);
                       }
                   });
        m_changed.notify_all();
        return static_cast<int>(length);
    }

    int ReadTimeout(HidHandle, uint8_t* data, size_t length, int milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)),
                           [this] { return !m_reports.empty() || !m_present; });
        if (!m_present)
        {
            return -1;
        }
        if (m_reports.empty())
        {
            return 0;
        }
        const size_t n = std::min(length, kReportData);
        std::memcpy(data, m_reports.front().data(), n);
        m_reports.pop_front();
        return static_cast<int>(n);
    }

    void Close(HidHandle) override {}

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    CBootSim m_sim;
    std::string m_path;
    bool m_present = true;
    std::deque<std::array<uint8_t, kReportData>> m_reports;
};
