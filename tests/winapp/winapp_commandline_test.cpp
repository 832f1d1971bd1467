// tovik-loader.exe's switches: the Qt program's, with its texts, so a script drives either
// window alike.
#include "winapp/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct SwitchCase
{
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus; // -1: the window runs
    std::string output;
    bool allLinks = false;
    std::string serialDevice = {};
    std::wstring hexFile = {};
};

class LoaderCommandLineTest : public ::testing::TestWithParam<SwitchCase>
{
};

TEST_P(LoaderCommandLineTest, TakesTheQtProgramsSwitches)
{
    const SwitchCase& c = GetParam();
    const LoaderCommandLine line = ParseLoaderCommandLine(c.arguments);
    EXPECT_EQ(line.exitNow, c.exitStatus >= 0);
    if (c.exitStatus >= 0)
    {
        EXPECT_EQ(line.exitStatus, c.exitStatus);
        EXPECT_EQ(line.output.substr(0, c.output.size()), c.output) << line.output;
        return;
    }
    EXPECT_EQ(line.window.logic.allLinks, c.allLinks);
    EXPECT_EQ(line.window.logic.serialDevice, c.serialDevice);
    EXPECT_TRUE(line.window.hexFile == c.hexFile);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LoaderCommandLineTest,
    ::testing::Values(
        SwitchCase{"Nothing", {}, -1, ""},
        SwitchCase{"FileAndLinks",
                   {"--all-links", "--serial-device", "COM3", "app.hex"},
                   -1,
                   "",
                   true,
                   "COM3",
                   L"app.hex"},
        SwitchCase{"DeviceWithEquals", {"--serial-device=COM9"}, -1, "", false, "COM9"},
        SwitchCase{"FileBeyondAscii",
                   {"Pr\xC3\xBC"
                    "fung.hex"},
                   -1,
                   "",
                   false,
                   "",
                   L"Pr\u00FCfung.hex"},
        SwitchCase{"Help", {"--help"}, 0, "Usage: tovik-loader [options] [FILE]\n"},
        SwitchCase{"WindowsHelp", {"/?"}, 0, "Usage: tovik-loader [options] [FILE]\n"},
        SwitchCase{"Version", {"-v"}, 0, "tovik-loader "},
        SwitchCase{"UnknownOption", {"--bogus"}, 2, "tovik-loader: Unknown option 'bogus'.\n"},
        SwitchCase{
            "MissingValue", {"--serial-device"}, 2, "tovik-loader: Missing value after '--serial-device'.\n"},
        SwitchCase{"TwoFiles", {"a.hex", "b.hex"}, 2, "tovik-loader: unexpected argument 'b.hex'\n"}),
    [](const auto& param) { return std::string(param.param.name); });
} // namespace
