// tovik-flash --usb-all against three scripted USB devices, each answered by an in-process
// simulated bootloader; one of them goes away in the middle of programming.
#include "cli/FlashTool.h"
#include "common/Commands.h"
#include "harness/HexWriter.h"
#include "links/HidBackend.h"
#include "sim/BootSim.h"
#include "support/CliText.h"
#include "support/DeviceFlash.h"
#include "support/HexTempFile.h"
#include "support/JsonLines.h"
#include "support/NamedCases.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Devices that speak through whole 64-byte reports, as the bootloader does over USB.
class CSimulatedHidDevices : public IHidBackend
{
public:
    struct Device
    {
        std::string path;
        std::string serial;
        CBootSim sim;
        size_t reports = 0; // written to it
        std::deque<std::vector<uint8_t>> answers;
        // Counted just for a device that is due to vanish: the test on vanishAfter comes first and
        // short-circuits the increment.
        size_t programFrames = 0;
        size_t vanishAfter = 0; // program frames; 0: stays
        // Stays set once set. Enumerate then skips the device, OpenPath no longer finds it, and
        // both Write and ReadTimeout return -1.
        bool gone = false;
    };

    // Plugs a device in (also while the loader runs).
    void Add(const std::string& path, size_t vanishAfter = 0, const std::string& serial = {})
    {
        auto device = std::make_unique<Device>();
        device->path = path;
        device->serial = serial;
        device->vanishAfter = vanishAfter;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_devices.push_back(std::move(device));
    }
    const CBootSim& Sim(size_t i) const { return m_devices[i]->sim; }
    size_t Reports(size_t i) const { return m_devices[i]->reports; }
    // How often the loader looked for devices.
    size_t Enumerations() const { return m_enumerations; }

    std::vector<HidDeviceInfo> Enumerate() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_enumerations;
        std::vector<HidDeviceInfo> present;
        for (const auto& device : m_devices)
        {
            if (device->gone)
                continue;
            HidDeviceInfo info;
            info.path = device->path;
            info.serialNumber = device->serial;
            info.vendorId = 0x4D8;
            info.productId = 0xF7A8;
            present.push_back(info);
        }
        return present;
    }

    // Hands out a borrowed pointer. A device that has gone fails just like an unknown path, and
    // error is written on failure alone.
    HidHandle OpenPath(const char* path, int* error) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& device : m_devices)
            if (device->path == path && !device->gone)
                return device.get();
        *error = ENOENT;
        return nullptr;
    }

    int Write(HidHandle handle, const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Device& device = *static_cast<Device*>(handle);
        if (device.gone)
            return -1;
        ++device.reports;
        device.sim.Feed(report + 1, length - 1,
                        [&](const SimEvent& event)
                        {
                            if (event.code == CMD_PROGRAM && device.vanishAfter != 0 &&
                                ++device.programFrames >= device.vanishAfter)
                                device.gone = true;
                            if (event.answer != nullptr && !device.gone)
                                device.answers.emplace_back(event.answer, event.answer + event.answerLength);
                        });
        return static_cast<int>(length);
    }

    // Gives one queued answer per call, 0 when there is none, or -1 for a device that has gone,
    // even if answers are still queued. The caller's timeout is not used.
    int ReadTimeout(HidHandle handle, uint8_t* data, size_t length, int) override
    {
        {
            // The lock ends with this inner block, before the sleep below, so an idle read does
            // not hold up other threads.
            std::lock_guard<std::mutex> guard(m_mutex);
            Device& device = *static_cast<Device*>(handle);
            if (device.gone)
                return -1;
            if (!device.answers.empty())
            {
                // Copied before pop_front destroys the queue's element.
                const std::vector<uint8_t> answer = device.answers.front();
                device.answers.pop_front();
                // Bytes beyond the caller's length are dropped with the answer; they are not kept
                // for the next read.
                const size_t count = std::min(answer.size(), length);
                std::memcpy(data, answer.data(), count);
                return static_cast<int>(count);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a real read's wait
        return 0;
    }

    // The handle is borrowed from m_devices, so there is nothing to free. Simulator state and
    // queued answers outlive the close.
    void Close(HidHandle) override {}

private:
    // Guards the device list and the fields of each device while the loader runs.
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Device>> m_devices;
    // Atomic because the station test polls it from a second thread without the mutex.
    std::atomic<size_t> m_enumerations{0};
};

// Runs the tool in this process with the simulated devices as its backend. The argv pointers refer
// to the strings in args, which must live until the call returns.
int RunFlash(const std::vector<std::string>& args, IHidBackend& devices)
{
    std::vector<const char*> argv{"tovik-flash"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return RunFlashTool(static_cast<int>(argv.size()), argv.data(), &devices);
}

TEST(UsbAllTest, EveryDeviceWithTheIdsIsABoardAndARemovedOneIsRecorded)
{
    const std::vector<uint8_t> firmware = MakeSampleFirmware(4096, 21);
    CHexTempFile hex(FirmwareHex(firmware));
    const std::string record = WriteTempFile("usb-all-record", ".jsonl", "");
    CSimulatedHidDevices devices;
    devices.Add("/dev/hidraw-a");
    devices.Add("/dev/hidraw-b", 5); // gone after its fifth program frame
    devices.Add("/dev/hidraw-c");

    testing::internal::CaptureStdout();
    const int status = RunFlash({"--usb-all", "--json", "--record", record, "flash", hex.Path()}, devices);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 1) << "one board failed after its link opened";
    const std::vector<uint8_t> expected = FlashHolding(firmware);
    // Device 1 is left out because it went away before its programming was finished.
    for (size_t i : {0u, 2u})
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), devices.Sim(i).Flash())) << "device " << i;
    // Keyed by address, so the order in which the boards finish does not matter.
    std::map<std::string, std::string> outcomes;
    for (const JsonObject& line : ParseJsonLines(FileText(record)))
        outcomes[line.at("address").text] = line.at("outcome").text;
    const std::map<std::string, std::string> want{
        {"/dev/hidraw-a", "ok"}, {"/dev/hidraw-b", "removed"}, {"/dev/hidraw-c", "ok"}};
    EXPECT_EQ(outcomes, want);
    // The results name each board's outcome with the record's word.
    std::map<std::string, std::string> statuses;
    // A result line names the board without its directory; adding "/dev/" turns "hidraw-a" into
    // the key used in the record, so one expected map serves both.
    for (const JsonObject& line : ParseJsonLines(out))
        if (line.at("type").text == "result")
            statuses["/dev/" + line.at("board").text] = line.at("status").text;
    EXPECT_EQ(statuses, want);
    RemoveTempFile(record);
}

TEST(UsbAllTest, AStationWaitsForTheFirstDeviceAndFlashesItWhenItComes)
{
    const std::vector<uint8_t> firmware = MakeSampleFirmware(4096, 22);
    CHexTempFile hex(FirmwareHex(firmware));
    const std::string record = WriteTempFile("usb-station-record", ".jsonl", "");
    CSimulatedHidDevices devices; // none plugged in yet
    std::thread plugIn(
        [&]
        {
            // Once the station has looked a few times and found nothing, bounded.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (devices.Enumerations() < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            devices.Add("/dev/hidraw-late");
        });

    const int status = RunFlash(
        {"--usb-all", "--station", "--count", "1", "--quiet", "--record", record, "flash", hex.Path()},
        devices);
    plugIn.join();

    EXPECT_EQ(status, 0);
    const std::vector<uint8_t> expected = FlashHolding(firmware);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), devices.Sim(0).Flash()));
    const std::vector<JsonObject> lines = ParseJsonLines(FileText(record));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("address").text, "/dev/hidraw-late");
    EXPECT_EQ(lines[0].at("outcome").text, "ok");
    RemoveTempFile(record);
}
// Two devices with the same ids: a run that names neither touches neither and says how to pick
// one; --usb-serial picks one by its serial number; --usb-all takes both.
struct PickCase
{
    const char* name;
    std::vector<std::string> pick;
    int status;
    bool flashes[2];
};

class UsbPickTest : public testing::TestWithParam<PickCase>
{
};

TEST_P(UsbPickTest, TwoDevicesWithTheIdsAreNeverLeftToChance)
{
    const PickCase& c = GetParam();
    const std::vector<uint8_t> firmware = MakeSampleFirmware(2048, 23);
    CHexTempFile hex(FirmwareHex(firmware));
    CSimulatedHidDevices devices;
    devices.Add("/dev/hidraw-a", 0, "A-0001");
    devices.Add("/dev/hidraw-b", 0, "B-0002");
    std::vector<std::string> args = c.pick;
    args.insert(args.end(), {"--quiet", "flash", hex.Path()});

    testing::internal::CaptureStderr();
    const int status = RunFlash(args, devices);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, c.status) << err;
    const std::vector<uint8_t> expected = FlashHolding(firmware);
    for (size_t i : {0u, 1u})
    {
        EXPECT_EQ(std::equal(expected.begin(), expected.end(), devices.Sim(i).Flash()), c.flashes[i])
            << "device " << i;
        if (!c.flashes[i])
        {
            EXPECT_EQ(devices.Reports(i), 0u) << "device " << i << " heard from a run not meant for it";
        }
    }
    if (c.status == 2)
    {
        for (const char* named : {"/dev/hidraw-a  serial A-0001", "/dev/hidraw-b  serial B-0002",
                                  "--usb-path PATH or --usb-serial SERIAL", "--usb-all"})
            EXPECT_NE(err.find(named), std::string::npos) << named << " not in: " << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Picks, UsbPickTest,
    testing::Values(PickCase{"NoneNamed", {}, 2, {false, false}},
                    PickCase{"BySerialNumber", {"--usb-serial", "B-0002"}, 0, {false, true}},
                    PickCase{"ByPath", {"--usb-path", "/dev/hidraw-a"}, 0, {true, false}},
                    PickCase{"Both", {"--usb-all"}, 0, {true, true}},
                    PickCase{"AbsentSerialNumber", {"--usb-serial", "C-0003"}, 3, {false, false}}),
    CaseName);
// A one-board run's result names the device it opened, with its serial number.
TEST(UsbBoardNameTest, TheResultNamesTheDeviceOpened)
{
    CSimulatedHidDevices devices;
    devices.Add("/dev/hidraw-a", 0, "A-0001");

    testing::internal::CaptureStdout();
    const int status = RunFlash({"--json", "version"}, devices);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0) << out;
    const std::vector<JsonObject> lines = ParseJsonLines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().at("type").text, "result");
    EXPECT_EQ(lines.back().at("board").text, "/dev/hidraw-a");
    EXPECT_EQ(lines.back().at("serial_number").text, "A-0001");
}

// The text run says first which device it took, and the record keeps it.
TEST(UsbBoardNameTest, TheFirstLineAndTheRecordNameTheDeviceOpened)
{
    const std::vector<uint8_t> firmware = MakeSampleFirmware(1024, 22);
    CHexTempFile hex(FirmwareHex(firmware));
    const std::string record = WriteTempFile("usb-board-record", ".jsonl", "");
    CSimulatedHidDevices devices;
    devices.Add("/dev/hidraw-a", 0, "A-0001");

    testing::internal::CaptureStdout();
    const int status = RunFlash({"--record", record, "flash", hex.Path()}, devices);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0) << out;
    ASSERT_FALSE(Lines(out).empty());
    EXPECT_EQ(Lines(out).front(), "Board: USB device /dev/hidraw-a (serial number A-0001)");
    const std::vector<JsonObject> lines = ParseJsonLines(FileText(record));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("address").text, "/dev/hidraw-a");
    EXPECT_EQ(lines[0].at("serial_number").text, "A-0001");
    RemoveTempFile(record);
}
} // namespace
