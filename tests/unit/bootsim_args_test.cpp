// The simulated bootloader's command line: every option, the refusals and the addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/BootSimArgs.h"
#include "support/Bytes.h"
#include "support/NamedCases.h"

namespace
{
struct ArgsCase
{
    const char* name;
    std::vector<std::string> args;
    SimParse result;
    const char* errorPart; // must appear in the message (Error only)
};

class BootSimArgsTest : public ::testing::TestWithParam<ArgsCase>
{
};

TEST_P(BootSimArgsTest, Parses)
{
    SimConfig config;
    std::string error;
    EXPECT_EQ(ParseSimArgs(GetParam().args, config, error), GetParam().result);
    if (GetParam().result == SimParse::Error)
    {
        EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootSimArgsTest,
    ::testing::Values(
        ArgsCase{"Defaults", {}, SimParse::Ok, ""}, ArgsCase{"Help", {"--help"}, SimParse::Help, ""},
        ArgsCase{"Version", {"--version"}, SimParse::Version, ""},
        ArgsCase{"Unknown", {"--frobnicate"}, SimParse::Error, "unknown option"},
        ArgsCase{"MissingValue", {"--seed"}, SimParse::Error, "needs a value"},
        ArgsCase{"BadNumber", {"--delay-ms", "12x"}, SimParse::Error, "bad number"},
        ArgsCase{"NegativeNumber", {"--seed", "-1"}, SimParse::Error, "bad number"},
        ArgsCase{"TooBig", {"--seed", "4294967296"}, SimParse::Error, "bad number"},
        ArgsCase{"ZeroBaud", {"--baud", "0"}, SimParse::Error, "--baud"},
        ArgsCase{"Probability", {"--corrupt", "1.5"}, SimParse::Error, "probability"},
        ArgsCase{"NanProbability", {"--drop=nan"}, SimParse::Error, "probability"},
        ArgsCase{"BadHost", {"--udp", "300.1.1.1:5"}, SimParse::Error, "bad host"},
        ArgsCase{"BadPort", {"--udp", "127.0.0.1:65536"}, SimParse::Error, "bad port"},
        ArgsCase{"NoPort", {"--udp", "127.0.0.1"}, SimParse::Error, "HOST:PORT"},
        ArgsCase{"BadVersion", {"--fw-version", "1.256"}, SimParse::Error, "--fw-version"},
        ArgsCase{"BothTransports", {"--pty", "--udp", "127.0.0.1:0"}, SimParse::Error, "either"},
        ArgsCase{"FlagWithValue", {"--quiet=yes"}, SimParse::Error, "takes no value"},
        ArgsCase{"FlagWithTrue", {"--pty=true"}, SimParse::Error, "option --pty takes no value"},
        ArgsCase{"HelpWithValue", {"--help="}, SimParse::Error, "option --help takes no value"},
        // "--name=" is an empty value, not a wish for the next word.
        ArgsCase{"EmptyInlineValue", {"--seed=", "5"}, SimParse::Error, "bad number for --seed: ''"},
        ArgsCase{"EmptyInlineDump", {"--dump=", "--quiet"}, SimParse::Error, "--dump needs a file name"},
        ArgsCase{"ValueLooksLikeAnOption", {"--seed", "--quiet"}, SimParse::Error, "'--quiet'"},
        ArgsCase{
            "MissingValueAtTheEnd", {"--quiet", "--dump"}, SimParse::Error, "option --dump needs a value"},
        ArgsCase{"Word", {"127.0.0.1:6234"}, SimParse::Error, "unknown option '127.0.0.1:6234'"},
        ArgsCase{"Mark", {"--", "--quiet"}, SimParse::Error, "unknown option '--'"},
        // The first wrong word on the line is named, and nothing after it counts.
        ArgsCase{"UnknownBeforeBadValue",
                 {"--frobnicate", "--seed", "x"},
                 SimParse::Error,
                 "unknown option '--frobnicate'"},
        ArgsCase{"BadValueBeforeUnknown",
                 {"--seed", "x", "--frobnicate"},
                 SimParse::Error,
                 "bad number for --seed: 'x'"},
        ArgsCase{"UnknownBeforeHelp", {"word", "--help"}, SimParse::Error, "unknown option 'word'"},
        ArgsCase{"BadValueBeforeHelp", {"--mute", "6", "--help"}, SimParse::Error, "--mute"},
        ArgsCase{"HelpBeforeBadValue", {"--help", "--mute", "6"}, SimParse::Help, ""},
        ArgsCase{"VersionBeforeUnknown", {"--version", "word"}, SimParse::Version, ""},
        ArgsCase{"EveryUdpIsChecked",
                 {"--udp", "bad", "--udp", "127.0.0.1:0"},
                 SimParse::Error,
                 "--udp expects HOST:PORT, got 'bad'"},
        ArgsCase{"BadStuckByte",
                 {"--stuck-byte=0x9D500000"},
                 SimParse::Error,
                 "bad address for --stuck-byte: '0x9D500000'"}),
    CaseName);

// An option given again replaces what it gave before, as its last word says.
TEST(BootSimArgs, TheLastOfARepeatedOptionHolds)
{
    SimConfig config;
    std::string error;
    ASSERT_EQ(
        ParseSimArgs({"--seed", "1", "--udp", "127.0.0.1:7", "--seed=2", "--udp", "localhost:0", "-q", "-q"},
                     config, error),
        SimParse::Ok)
        << error;
    EXPECT_EQ(config.options.seed, 2u);
    EXPECT_EQ(config.port, 0);
    EXPECT_TRUE(config.quiet);
}

struct Ipv4Case
{
    const char* name;
    const char* text;
    bool valid;
    Bytes address;
};

class BootSimIpv4Test : public ::testing::TestWithParam<Ipv4Case>
{
};

// The address rule the sockets apply (inet_pton): a Windows build must accept the same hosts.
TEST_P(BootSimIpv4Test, ParsesDottedQuads)
{
    uint8_t address[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(ParseIpv4(GetParam().text, address), GetParam().valid);
    if (GetParam().valid)
    {
        EXPECT_EQ(Bytes(address, address + 4), GetParam().address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, BootSimIpv4Test,
    ::testing::Values(
        Ipv4Case{"Loopback", "127.0.0.1", true, {127, 0, 0, 1}},
        Ipv4Case{"Extremes", "0.255.0.255", true, {0, 255, 0, 255}},
        Ipv4Case{"ThreeDigits", "192.168.100.199", true, {192, 168, 100, 199}},
        Ipv4Case{"PartOver255", "1.2.3.256", false, {}}, Ipv4Case{"LeadingZero", "1.2.03.4", false, {}},
        Ipv4Case{"DoubleZero", "00.1.2.3", false, {}}, Ipv4Case{"ThreeParts", "1.2.3", false, {}},
        Ipv4Case{"FiveParts", "1.2.3.4.5", false, {}}, Ipv4Case{"EmptyPart", "1..3.4", false, {}},
        Ipv4Case{"TrailingDot", "1.2.3.4.", false, {}}, Ipv4Case{"Blank", " 1.2.3.4", false, {}},
        Ipv4Case{"Hex", "0x7f.0.0.1", false, {}}, Ipv4Case{"Name", "localhost", false, {}},
        Ipv4Case{"Empty", "", false, {}}),
    CaseName);

TEST(BootSimArgs, ReadsEveryOption)
{
    SimConfig config;
    std::string error;
    ASSERT_EQ(ParseSimArgs({"--udp",
                            "localhost:0",
                            "--fw-version",
                            "3.14",
                            "--seed=99",
                            "--drop",
                            "0.1",
                            "--drop-answers",
                            "0.2",
                            "--corrupt",
                            "0.3",
                            "--duplicate",
                            "1",
                            "--delay-ms",
                            "5",
                            "--erase-ms",
                            "700",
                            "--baud",
                            "9600",
                            "--dump",
                            "/tmp/x.bin",
                            "--fail-verifies",
                            "4",
                            "--quiet"},
                           config, error),
              SimParse::Ok)
        << error;
    EXPECT_EQ(config.transport, SimTransport::Udp);
    EXPECT_EQ(config.host, "127.0.0.1");
    EXPECT_EQ(config.port, 0);
    EXPECT_EQ(config.options.versionMajor, 3);
    EXPECT_EQ(config.options.versionMinor, 14);
    EXPECT_EQ(config.options.seed, 99u);
    EXPECT_DOUBLE_EQ(config.options.dropRequest, 0.1);
    EXPECT_DOUBLE_EQ(config.options.dropAnswer, 0.2);
    EXPECT_DOUBLE_EQ(config.options.corrupt, 0.3);
    EXPECT_DOUBLE_EQ(config.options.duplicate, 1.0);
    EXPECT_EQ(config.options.delayMs, 5u);
    EXPECT_EQ(config.options.eraseMs, 700u);
    EXPECT_EQ(config.options.baud, 9600u);
    EXPECT_EQ(config.dumpPath, "/tmp/x.bin");
    EXPECT_EQ(config.options.failVerifies, 4u);
    EXPECT_TRUE(config.quiet);

    SimConfig pty;
    ASSERT_EQ(ParseSimArgs({"--pty"}, pty, error), SimParse::Ok);
    EXPECT_EQ(pty.transport, SimTransport::Pty);
}
} // namespace
