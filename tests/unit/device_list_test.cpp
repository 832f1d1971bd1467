#include "cli/DeviceReport.h"
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "support/JsonLines.h"
#include "support/ScriptedHidBackend.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
// What `list` writes to standard output for these devices and ports.
std::string ListOutput(bool json, IHidBackend& hid, const std::vector<SerialPortEntry>& ports)
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    std::string text;
    if (out == nullptr || err == nullptr)
    {
        ADD_FAILURE() << "no temporary file";
    }
    else
    {
        FlashOptions options;
        options.vendorId = 0x04D8;
        options.productId = 0x003C;
        CFlashOutput output(json, false, false, out, err);
        EXPECT_EQ(ListDevices(options, &hid, ports, output), EXIT_OK);
        std::rewind(out);
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, n);
    }
    if (out != nullptr)
        std::fclose(out);
    if (err != nullptr)
        std::fclose(err);
    return text;
}
} // namespace

TEST(DeviceListTest, JsonNamesEachDeviceAndPortWithTheMatchOfTheUsbIds)
{
    CScriptedHidBackend hid;
    hid.AddDevice("/dev/hidraw0", 0x04D8, 0x003C);
    hid.AddDevice("/dev/hidraw1", 0x1234, 0x003C);
    hid.devices[0].serialNumber = "A1\"b";
    hid.devices[0].product = "Boot";

    const std::vector<JsonObject> lines =
        ParseJsonLines(ListOutput(true, hid, {{"/dev/ttyUSB0", "CP2102 Bridge"}, {"/dev/ttyS1", ""}}));

    ASSERT_EQ(lines.size(), 5u); // two devices, two ports, the result
    const struct
    {
        const char* path;
        double vendor;
        bool matches;
    } usb[] = {{"/dev/hidraw0", 0x04D8, true}, {"/dev/hidraw1", 0x1234, false}};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(usb[i].path);
        const JsonObject& line = lines[i];
        EXPECT_EQ(line.at("type").text, "usb-device");
        EXPECT_EQ(line.at("path").text, usb[i].path);
        EXPECT_EQ(line.at("vendor_id").kind, JsonValue::Kind::Number);
        EXPECT_EQ(line.at("vendor_id").number, usb[i].vendor);
        EXPECT_EQ(line.at("product_id").number, 0x003C);
        EXPECT_EQ(line.at("matches").kind, JsonValue::Kind::Bool);
        EXPECT_EQ(line.at("matches").boolean, usb[i].matches);
        for (const char* text : {"serial_number", "product", "manufacturer"})
            EXPECT_EQ(line.at(text).kind, JsonValue::Kind::String) << text;
    }
    EXPECT_EQ(lines[0].at("serial_number").text, "A1\"b");
    EXPECT_EQ(lines[2].at("type").text, "serial-port");
    EXPECT_EQ(lines[2].at("path").text, "/dev/ttyUSB0");
    EXPECT_EQ(lines[2].at("description").text, "CP2102 Bridge");
    EXPECT_EQ(lines[3].at("path").text, "/dev/ttyS1");
    EXPECT_EQ(lines[3].at("description").text, "");
    EXPECT_EQ(lines[4].at("type").text, "result");
    EXPECT_EQ(lines[4].at("command").text, "list");
}

TEST(DeviceListTest, TextSaysNoneWhereNothingIsFound)
{
    CScriptedHidBackend hid;
    const std::string text = ListOutput(false, hid, {});
    // Both headings stay when their lists are empty.
    EXPECT_EQ(text, "USB HID devices (* has the ids of --usb):\n    (none)\nSerial ports:\n    (none)\n");
}

TEST(DeviceListTest, TextShowsAPortByTheNameToUseAndTheSystemsName)
{
    CScriptedHidBackend hid;
    const std::string text = ListOutput(false, hid, {{"COM3", "USB Serial Device (COM3)"}, {"COM1", ""}});
    EXPECT_NE(text.find("Serial ports:\n    COM3  \"USB Serial Device (COM3)\"\n    COM1\n"),
              std::string::npos)
        << text;
}

// The window's port box and the command line's hints show a port so.
TEST(SerialPortLabelTest, NamesThePortToUseOnce)
{
    const struct
    {
        const char* name;
        const char* description;
        const char* label;
    } cases[] = {
        {"COM3", "USB Serial Device (COM3)", "USB Serial Device (COM3)"},
        {"COM3", "Tovik Bootloader", "Tovik Bootloader (COM3)"},
        {"COM1", "", "COM1"},
        {"COM1", nullptr, "COM1"},
        {"COM1", "Port (COM12)", "Port (COM12) (COM1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPortLabel(c.name, c.description), c.label)
            << c.name << " " << (c.description ? c.description : "null");
}
