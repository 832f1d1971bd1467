// Which command takes which option of tovik-flash, read in-process: every option against every
// command, given before the command and after it, either taken or refused with the one line
// the program prints for that pair.
#include "cli/FlashOptions.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
const std::vector<std::string> kCommands = {"list",    "info",   "version", "erase",
                                            "program", "verify", "run",     "flash"};
// Each command here gets a FILE word from NeedsFile. Without one, the parser would refuse the line
// for its missing FILE, and the message about the option would not be reached.
const std::vector<std::string> kFileCommands = {"info", "program", "verify", "flash"};
// These two talk to no device, so --wait and --station are refused for them with kDeviceCommand.
const std::vector<std::string> kDeviceless = {"list", "info"};

bool NeedsFile(const std::string& command)
{
    return std::find(kFileCommands.begin(), kFileCommands.end(), command) != kFileCommands.end();
}

// What one parse gives back: the two fields of ParseResult, the stderr text and the filled
// options, so that a test can check them together.
struct ParseOutcome
{
    bool proceed;
    int exitCode;
    std::string err;
    FlashOptions options;
};

// Takes the words after the program name. The vector is passed by value because the program name
// is inserted into this copy.
ParseOutcome Parse(std::vector<std::string> args)
{
    // This has to come before the pointers are collected: inserting moves the strings, and
    // pointers from c_str() taken earlier would dangle.
    args.insert(args.begin(), "tovik-flash");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    ParseOutcome outcome{};
    // The capture runs from here to GetCapturedStderr, and gtest allows only one stderr capture at
    // a time, so nothing may return between the two. Stdout is left alone, which lets a caller
    // capture it around Parse.
    testing::internal::CaptureStderr();
    const ParseResult result = ParseFlashOptions(static_cast<int>(argv.size()), argv.data(), outcome.options);
    outcome.err = testing::internal::GetCapturedStderr();
    outcome.proceed = result.proceed;
    outcome.exitCode = result.exitCode;
    return outcome;
}

// `text` for each of `commands`.
std::map<std::string, std::string> Refused(const std::vector<std::string>& commands, const std::string& text)
{
    std::map<std::string, std::string> refusals;
    for (const std::string& command : commands)
        refusals[command] = text;
    return refusals;
}

// The reverse of Refused: names the commands that take the option and gives `text` to the rest of
// kCommands. With {"flash"} the map holds the other seven commands; with {} it holds all eight,
// for an option that no command takes on its own.
std::map<std::string, std::string> RefusedButBy(const std::vector<std::string>& takers,
                                                const std::string& text)
{
    std::vector<std::string> others;
    for (const std::string& command : kCommands)
        if (std::find(takers.begin(), takers.end(), command) == takers.end())
            others.push_back(command);
    return Refused(others, text);
}

// The expected messages are kept without the leading "tovik-flash: " and the trailing " (see
// --help)", which the tests add around them. The JSON result carries the bare text.
const char* const kInfoLinks = "info reads only the FILE; leave out the link options";
const char* const kListLinks = "list shows every USB HID device and serial port; of the link options only "
                               "--usb (the ids to mark) applies";
const char* const kDeviceCommand = "--wait and --station need a device command";
const char* const kStation = "--station flashes boards: use it with flash";

// info refuses the link options in both cases. list is refused too unless `listTakesIt` is true,
// which is so for --usb alone.
std::map<std::string, std::string> LinkRefusals(bool listTakesIt)
{
    std::map<std::string, std::string> refusals = {{"info", kInfoLinks}};
    if (!listTakesIt)
        refusals["list"] = kListLinks;
    return refusals;
}

std::map<std::string, std::string> StationRefusals()
{
    // Seven entries at first, list and info among them. The loop below then overwrites those two,
    // so the order matters: version, erase, program, verify and run keep kStation, while list and
    // info end with kDeviceCommand.
    std::map<std::string, std::string> refusals = RefusedButBy({"flash"}, kStation);
    for (const std::string& command : kDeviceless)
        refusals[command] = kDeviceCommand;
    return refusals;
}

// Options (with what they need to stand alone) and what each command that does not take them
// is told; every command not named takes them.
struct TakersCase
{
    const char* name;
    // Placed on the line as one block, so it must include the option's value and any other option
    // it depends on: --baud comes with a --serial, --count with a --station.
    std::vector<std::string> option;
    // Keyed by command. A command that is absent must accept the option, so an empty map means
    // that all of them take it, and a forgotten entry shows up as a failed EXPECT_TRUE.
    std::map<std::string, std::string> refusals;
};

class FlashOptionTakersTest : public ::testing::TestWithParam<TakersCase>
{
};

// Makes 16 parses for one case: eight commands, each with the option in front and behind.
TEST_P(FlashOptionTakersTest, EachCommandTakesOrRefusesIt)
{
    const TakersCase& c = GetParam();
    for (const std::string& command : kCommands)
    {
        // The line must be valid without the option, so that a refusal can only come from the
        // option.
        std::vector<std::string> line = {command};
        if (NeedsFile(command))
            line.push_back("fw.hex");
        // For --count 2 and info this gives "--count 2 info fw.hex" and "info fw.hex --count 2".
        // Both must end the same way.
        std::vector<std::string> before = c.option;
        before.insert(before.end(), line.begin(), line.end());
        std::vector<std::string> after = line;
        after.insert(after.end(), c.option.begin(), c.option.end());
        for (const std::vector<std::string>& args : {before, after})
        {
            std::string shown;
            for (const std::string& arg : args)
                shown += " " + arg;
            // One case covers many lines, so a failure has to show which of them was being parsed.
            SCOPED_TRACE("tovik-flash" + shown);
            const ParseOutcome outcome = Parse(args);
            const auto refusal = c.refusals.find(command);
            if (refusal == c.refusals.end())
            {
                EXPECT_TRUE(outcome.proceed) << outcome.err;
                // Proves that the option did not swallow the command or pass off its value as one.
                // In "--wait version" the word after --wait could be read as its number, yet
                // version must remain the command.
                EXPECT_EQ(outcome.options.commandName, command);
                continue;
            }
            EXPECT_FALSE(outcome.proceed);
            EXPECT_EQ(outcome.exitCode, EXIT_BAD_INPUT);
            // Compares the whole of stderr, so a second message or a usage text after the line
            // would fail too.
            EXPECT_EQ(outcome.err, "tovik-flash: " + refusal->second + " (see --help)\n");
        }
    }
}

// The tests create neither the devices nor the files named here, so parsing has to accept the
// names without opening them. --count and --gone-after appear twice: next to --station they follow
// its refusals, and alone they are refused even for flash, which takes --station.
INSTANTIATE_TEST_SUITE_P(
    Options, FlashOptionTakersTest,
    ::testing::Values(
        TakersCase{"UsbIds", {"--usb", "0x4d8:0xf7a8"}, LinkRefusals(true)},
        TakersCase{"UsbPath", {"--usb-path", "/dev/hidraw9"}, LinkRefusals(false)},
        TakersCase{"UsbAll", {"--usb-all"}, LinkRefusals(false)},
        TakersCase{"Serial", {"--serial", "/dev/ttyS9"}, LinkRefusals(false)},
        TakersCase{"Baud", {"--serial", "/dev/ttyS9", "--baud", "9600"}, LinkRefusals(false)},
        TakersCase{"Udp", {"--udp", "127.0.0.1:6001"}, LinkRefusals(false)},
        TakersCase{"WaitSeconds", {"--wait", "2"}, Refused(kDeviceless, kDeviceCommand)},
        // No number follows: the command does, and it is still the command.
        TakersCase{"WaitUntilInterrupted", {"--wait"}, Refused(kDeviceless, kDeviceCommand)},
        TakersCase{"Station", {"--station"}, StationRefusals()},
        TakersCase{"StationCount", {"--station", "--count", "2"}, StationRefusals()},
        TakersCase{"StationGoneAfter", {"--station", "--gone-after", "5"}, StationRefusals()},
        TakersCase{
            "CountWithoutStation", {"--count", "2"}, RefusedButBy({}, "--count applies to --station only")},
        TakersCase{"GoneAfterWithoutStation",
                   {"--gone-after", "5"},
                   RefusedButBy({}, "--gone-after applies to --station only")},
        TakersCase{"Record",
                   {"--record", "board.jsonl"},
                   RefusedButBy({"program", "flash"}, "--record applies to flash and program")},
        // info takes --attempts and has no use for it.
        TakersCase{"Attempts",
                   {"--attempts", "2"},
                   RefusedButBy({"info", "erase", "program", "verify", "flash"},
                                "--attempts applies to erase, program, verify and flash")},
        TakersCase{"Retries", {"--retries", "2"}, RefusedButBy({"flash"}, "--retries applies to flash only")},
        TakersCase{"Trace",
                   {"--trace"},
                   {{"list", "--trace shows the frames of a device command; 'list' sends none"},
                    {"info", "--trace shows the frames of a device command; 'info' sends none"}}},
        TakersCase{"RunAnyway",
                   {"--run-anyway"},
                   RefusedButBy({"flash"}, "--run-anyway applies to flash only (it starts the application "
                                           "after a failed verification)")},
        TakersCase{"Force",
                   {"--force"},
                   RefusedButBy({"program", "verify", "flash"},
                                "--force applies to program, verify and flash only")},
        TakersCase{"NoVerify",
                   {"--no-verify"},
                   RefusedButBy({"program"}, "--no-verify applies to program only (flash always verifies)")},
        TakersCase{"Quiet", {"--quiet"}, {}}, TakersCase{"Json", {"--json"}, {}}),
    CaseName);

// Two faults on one line: the one named first, in the order the program checks.
struct FirstFaultCase
{
    const char* name;
    std::vector<std::string> args;
    // The message for the fault that wins, without the prefix and suffix added in the test.
    const char* says;
};

class FlashFirstFaultTest : public ::testing::TestWithParam<FirstFaultCase>
{
};

TEST_P(FlashFirstFaultTest, NamesTheFirst)
{
    const ParseOutcome outcome = Parse(GetParam().args);
    EXPECT_FALSE(outcome.proceed);
    // Equality over all of stderr also shows that the second fault is not reported after the
    // first.
    EXPECT_EQ(outcome.err, "tovik-flash: " + std::string(GetParam().says) + " (see --help)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FlashFirstFaultTest,
    ::testing::Values(
        // An unknown option before all else, even after a refused one.
        FirstFaultCase{"UnknownOverRefused", {"--station", "--bogus", "version"}, "unknown option --bogus"},
        // Named as itself, never as the FILE its value pushed out; a near miss with its fix.
        FirstFaultCase{"UnknownOptionWithAValue", {"--port", "5", "flash", "x.hex"}, "unknown option --port"},
        FirstFaultCase{
            "MistypedOption", {"--udpp=127.0.0.1", "version"}, "unknown option --udpp; did you mean --udp?"},
        // The FILE before the options: a missing one, though a refused option's value follows.
        FirstFaultCase{"MissingFileOverRefused", {"--count", "2", "verify"}, "'verify' needs a hex FILE"},
        FirstFaultCase{
            "StrayFileOverRefused", {"--force", "erase", "fw.hex"}, "'erase' takes no FILE (got 'fw.hex')"},
        FirstFaultCase{
            "ThirdWord", {"flash", "a.hex", "b.hex"}, "The following argument was not expected: b.hex"},
        // Among refusals, the order of the checks, not of the line.
        FirstFaultCase{"RefusalsInTheirOrder",
                       {"--record", "r.jsonl", "--run-anyway", "list"},
                       "--run-anyway applies to flash only (it starts the application after a failed "
                       "verification)"},
        FirstFaultCase{"DevicelessOverFlashOnly", {"--station", "info", "fw.hex"}, kDeviceCommand},
        FirstFaultCase{"UnknownCommand",
                       {"--udp", "list", "burn"},
                       "unknown command 'burn' (commands: list, info, version, erase, program, verify, run, "
                       "flash)"},
        FirstFaultCase{"MistypedCommand",
                       {"flsh", "x.hex"},
                       "unknown command 'flsh'; did you mean 'flash'? (commands: list, info, version, erase, "
                       "program, verify, run, flash)"},
        FirstFaultCase{"NoCommand",
                       {"--udp", "127.0.0.1"},
                       "a COMMAND is required: list, info, version, erase, program, verify, run, flash"},
        FirstFaultCase{"ValueMissingAtTheEnd", {"version", "--record"}, "--record: 1 required FILE missing"},
        // After "--" every word is a FILE or more, however it looks.
        FirstFaultCase{
            "OptionAfterMark", {"version", "--", "--udp"}, "'version' takes no FILE (got '--udp')"}),
    CaseName);

// Words that look like something else: an option's value that names a command, the words after
// "--", and a path starting with "/", which is no option on Windows either.
TEST(FlashOptionWords, AreReadForWhatTheyAre)
{
    // "flash" directly follows --udp and so is its host, although it is also a command name;
    // "version" is then the first free word and becomes the command.
    const ParseOutcome named = Parse({"--udp", "flash", "version"});
    ASSERT_TRUE(named.proceed) << named.err;
    EXPECT_EQ(named.options.command, FlashCommand::Version);
    // An ASSERT, because the next line indexes boards[0] and must not run on an empty list.
    ASSERT_EQ(named.options.boards.size(), 1u);
    EXPECT_EQ(named.options.boards[0].udpHost, "flash");

    // The mark stands before the command, so both words after it are positional: info is the
    // command and "--json" its FILE. The json flag must therefore stay false.
    const ParseOutcome marked = Parse({"--", "info", "--json"});
    ASSERT_TRUE(marked.proceed) << marked.err;
    EXPECT_EQ(marked.options.command, FlashCommand::Info);
    EXPECT_EQ(marked.options.hexFile, "--json");
    EXPECT_FALSE(marked.options.json);

    const ParseOutcome path = Parse({"--serial", "/dev/ttyS0", "program", "/fw.hex"});
    ASSERT_TRUE(path.proceed) << path.err;
    EXPECT_EQ(path.options.hexFile, "/fw.hex");
    ASSERT_EQ(path.options.boards.size(), 1u);
    EXPECT_EQ(path.options.boards[0].serialDevice, "/dev/ttyS0");
}
// --help and --version wherever they stand print what they print before a command.
struct PrintsCase
{
    const char* name;
    std::vector<std::string> args;
    // Only the beginning of the output, so the rest of the help text can change without touching
    // these cases.
    const char* starts;
};

class FlashPrintsTextTest : public ::testing::TestWithParam<PrintsCase>
{
};

TEST_P(FlashPrintsTextTest, AndStops)
{
    // Stdout and stderr have separate captures in gtest, so this one can stay open while Parse
    // opens and closes its own.
    testing::internal::CaptureStdout();
    const ParseOutcome outcome = Parse(GetParam().args);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(outcome.proceed);
    EXPECT_EQ(outcome.exitCode, EXIT_OK);
    EXPECT_EQ(outcome.err, "");
    // rfind with position 0 can match only at the very start, which makes this a starts-with test.
    EXPECT_EQ(out.rfind(GetParam().starts, 0), 0u) << out;
}

// Two of these lines would otherwise be refused, one for the unknown command "burn" and one for
// --station with list. Help and version must win over both, with EXIT_OK and an empty stderr.
INSTANTIATE_TEST_SUITE_P(
    Lines, FlashPrintsTextTest,
    ::testing::Values(
        PrintsCase{"HelpAfterCommand", {"version", "--help"}, "Tovik Firmware Loader: "},
        PrintsCase{"ShortHelpAfterFile", {"flash", "fw.hex", "-h"}, "Tovik Firmware Loader: "},
        PrintsCase{"HelpAfterUnknownCommand", {"burn", "--help"}, "Tovik Firmware Loader: "},
        PrintsCase{"VersionAfterFile", {"flash", "fw.hex", "--version"}, "tovik-flash 1.0.0\n"},
        PrintsCase{"VersionWithRefusedOption", {"--station", "list", "--version"}, "tovik-flash 1.0.0\n"}),
    CaseName);

// With --json anywhere on the line, a refusal is also the result line a script reads.
TEST(FlashOptionRefusal, IsAJsonResultWhenAskedFor)
{
    // In the second line --json comes after the refused option, so the parser has to know of it
    // before it reports the refusal.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "--station", "list"},
                                                 std::vector<std::string>{"list", "--station", "--json"}})
    {
        testing::internal::CaptureStdout();
        const ParseOutcome outcome = Parse(args);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(outcome.exitCode, EXIT_BAD_INPUT);
        // This is the whole of stdout: one object on one line, its message free of the program
        // name and the --help hint.
        EXPECT_EQ(out, "{\"type\":\"result\",\"status\":\"bad-input\",\"exit\":2,\"message\":\"--wait and "
                       "--station need a device command\"}\n");
    }
}
} // namespace
