// tovik-flash as an operator runs it: the real program against the simulated bootloader over
// UDP on loopback and over a pseudo-terminal.
#include "harness/HexWriter.h"
#include "common/Crc16.h"
#include "support/HexTempFile.h"
#include "sim/BootSim.h"
#include "harness/SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the built tovik-flash as a child process against a simulated bootloader and checks its exit
// status, both output streams and the bytes left in the device's flash. The fixture starts the
// simulator on a UDP or pseudo-terminal link, keeps the arguments that name the link and puts them
// before each test's own. Stopping the simulator is what writes its flash to a file, so flash
// contents are compared last. Output is cut into lines or parsed by a small JSON reader. The
// statuses expected are 0 for success, 1 for a failed device step, 2 for refused input, 3 for a
// link that does not open and 130 for a stop signal.
extern char** environ;

namespace
{
constexpr int kRunLimitMs = 60000; // a hang fails the test instead of blocking CI
constexpr uint32_t kFlashBase = 0x9D000000;
// 5 MiB, the exact size a dump must have.
constexpr size_t kFlashSize = 0x500000;

// Cuts at newlines without keeping them. A closing newline adds no empty last line, but an empty
// line in between is kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A strict little JSON reader, enough to prove each output line is one valid object.
struct JsonValue
{
    // The reader below refuses nested values, so a parsed value is never an Array or an Object.
    enum class Kind
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    } kind = Kind::Null;
    // Just the field that belongs to the kind is filled in. Reading another one gives its default,
    // so a number sent as a string shows up as 0 in a check and not as an exception.
    bool boolean = false;
    double number = 0;
    std::string text;
};
using JsonObject = std::map<std::string, JsonValue>;

// Walks the text once with a single position that its methods share. A method that fails may leave
// the position in mid-token, so a reader is good for one call of Object. It refers to the text
// without copying it, so the text must outlive the reader.
class CJsonReader
{
public:
    explicit CJsonReader(const std::string& text) : m_text(text) {}

    // Takes one flat object and nothing else; anything malformed gives nullopt.
    std::optional<JsonObject> Object()
    {
        JsonObject object;
        Space();
        if (!Eat('{'))
            return std::nullopt;
        Space();
        // The empty object is settled before the loop, so the loop can insist on a key after each
        // comma. That is what refuses {"a":1,}: after the comma String finds a brace where a quote
        // must be.
        if (Eat('}'))
            return End(object);
        for (;;)
        {
            Space();
            std::string key;
            if (!String(key))
                return std::nullopt;
            Space();
            if (!Eat(':'))
                return std::nullopt;
            // A fresh value for each key, so nothing is left over from the one before.
            JsonValue value;
            if (!Value(value))
                return std::nullopt;
            // A repeated key replaces the earlier value, so count() on the result is at most 1.
            object[key] = value;
            Space();
            if (Eat('}'))
                return End(object);
            if (!Eat(','))
                return std::nullopt;
        }
    }

private:
    std::optional<JsonObject> End(const JsonObject& object)
    {
        Space();
        // Only blanks may follow the closing brace; two objects on one line are refused here.
        if (m_pos != m_text.size())
            return std::nullopt;
        return object;
    }
    void Space()
    {
        // Spelled out because isspace would also skip vertical tabs and form feeds, which JSON
        // does not allow between tokens.
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]) != nullptr)
            ++m_pos;
    }
    // Moves past the character only on a match, so callers can try one possibility after another
    // from the same place.
    bool Eat(char c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c)
        {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool Literal(const char* word)
    {
        // compare() stops at the end of the text, so a cut-off word such as "tru" just fails to
        // match. As with Eat, a failure leaves the position alone.
        const size_t n = std::strlen(word);
        if (m_text.compare(m_pos, n, word) != 0)
            return false;
        m_pos += n;
        return true;
    }
    // The first character decides the kind. The position ends just past the value, where Object
    // then looks for a comma or a brace.
    bool Value(JsonValue& value)
    {
        Space();
        if (m_pos >= m_text.size())
            return false;
        const char c = m_text[m_pos];
        if (c == '"')
        {
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        }
        if (c == '{' || c == '[')
        {
            // Nested values are not part of this output format.
            return false;
        }
        if (Literal("true") || Literal("false"))
        {
            value.kind = JsonValue::Kind::Bool;
            // Literal has already moved past the word, so its last two letters tell which it was:
            // "true" ends in "ue" and "false" in "se". Both words are longer than two letters, so
            // looking back stays inside the text.
            value.boolean = m_text[m_pos - 1] == 'e' && m_text[m_pos - 2] == 'u';
            return true;
        }
        // A fresh value is already of kind Null, so nothing needs setting.
        if (Literal("null"))
            return true;
        // c_str() ends in a zero byte, which stops strtod at the end of the text at the latest.
        const char* begin = m_text.c_str() + m_pos;
        char* end = nullptr;
        value.number = std::strtod(begin, &end);
        // strtod by itself accepts forms that JSON forbids, such as "+1", ".5" or "nan"; the check
        // on the first character keeps these out.
        if (end == begin || !(c == '-' || std::isdigit(static_cast<unsigned char>(c))))
            return false;
        value.kind = JsonValue::Kind::Number;
        m_pos += static_cast<size_t>(end - begin);
        return true;
    }
    // Appends the decoded characters to `out`, for keys and values alike, and leaves the position
    // after the closing quote.
    bool String(std::string& out)
    {
        if (!Eat('"'))
            return false;
        while (m_pos < m_text.size())
        {
            // Unsigned, because with a signed char the bytes of a UTF-8 character would be
            // negative and fall under the control character check below.
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"')
                return true;
            // JSON wants control characters escaped; a raw tab or newline inside a string makes
            // the line invalid.
            if (c < 0x20)
                return false;
            if (c != '\\')
            {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last character has nothing to escape.
            if (m_pos >= m_text.size())
                return false;
            const char e = m_text[m_pos++];
            switch (e)
            {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
            {
                // All four digits must be there before substr takes them.
                if (m_pos + 4 > m_text.size())
                    return false;
                const unsigned code = static_cast<unsigned>(std::stoul(m_text.substr(m_pos, 4), nullptr, 16));
                m_pos += 4;
                if (code < 0x80)
                    out += static_cast<char>(code);
                else if (code < 0x800)
                {
                    // Two UTF-8 bytes, the upper bits first: code 0xE9 gives 0xC0 | 3 = 0xC3, then
                    // 0x80 | 0x29 = 0xA9.
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                else
                {
                    // Three UTF-8 bytes: code 0x20AC gives 0xE2, 0x82 and 0xAC.
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default:
                return false;
            }
        }
        // The text ran out before the closing quote.
        return false;
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

// A line that does not parse is noted as a test failure and left out, and the rest are still
// returned. A blank line counts as such a failure, since an object has to begin with a brace.
std::vector<JsonObject> ParseJsonLines(const std::string& out)
{
    std::vector<JsonObject> objects;
    for (const std::string& line : Lines(out))
    {
        auto object = CJsonReader(line).Object();
        EXPECT_TRUE(object.has_value()) << "not one JSON object: " << line;
        if (object)
        {
            EXPECT_EQ(object->count("type"), 1u) << line;
            objects.push_back(*object);
        }
    }
    return objects;
}

std::vector<uint8_t> RandomFirmware(size_t size, uint32_t seed)
{
    return MakeSampleFirmware(size, seed);
}

// Firmware at program-flash address 0x1D000000, the device's 0x9D000000.
std::string FirmwareHex(const std::vector<uint8_t>& bytes)
{
    return WriteIntelHex(bytes.data(), bytes.size(), 0x1D000000);
}

std::string FileText(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Blocks until the program has ended or the run limit is reached. Tests that must act while it
// runs start it in another way.
ProcessOutcome RunFlash(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{TOVIK_FLASH_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToExit(argv, kRunLimitMs);
}

// `args` is taken by value, so a caller's list such as m_link or kFlashLog stays as it was.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The result line for firmware placed at the window's base, its CRC computed by the simulator's
// own routine rather than the loader's. The range ends as the loader's end rule says.
std::string RangeLine(const std::vector<uint8_t>& firmware)
{
    std::vector<uint8_t> range(firmware);
    // The end rule adds as many bytes as the remainder of the size by four; it does not round up
    // to a multiple of four. 6001 bytes leave 1 and become 6002, 3000 leave 0 and stay 3000. The
    // added bytes read 0xFF, as erased flash does.
    range.resize(firmware.size() + (firmware.size() & 3), 0xFF);
    char text[96];
    std::snprintf(text, sizeof text, "Verified range: start 0x9D000000 length %zu CRC 0x%04X", range.size(),
                  unsigned(SimCrc16Update(0, range.data(), range.size())));
    return text;
}

// The log of a successful "flash" with the default version, without the range line that follows
// it. Tests depend on the positions: the first three lines open each command's log and index 2 is
// the version. The empty entry comes from the newline that starts the last message. The spelling
// is the program's own and must match it.
const std::vector<std::string> kFlashLog{
    "Please reset device and invoke bootloader",
    "Device connected",
    "Bootloader Firmware Version: 1.0",
    "Flash Erased",
    "Programming completed",
    "Verification successfull",
    "",
    "Command issued to run application",
};

// A simulated bootloader with its flash dumped to a unique file.
class FlashCliTest : public ::testing::Test
{
protected:
    ~FlashCliTest() override
    {
        // Stopping comes first because it writes the dump; a file removed before that would appear
        // again.
        m_sim.Stop();
        std::remove(m_dump.c_str());
    }

    // Must run before Flash, since it fills in m_link. The port is the simulator's choice and is
    // known only once it has started, so tests can run side by side without agreeing on one.
    void StartUdp(const std::vector<std::string>& extra = {})
    {
        ASSERT_TRUE(m_sim.Start(With({"--udp", "127.0.0.1:0", "--quiet", "--dump", m_dump}, extra)));
        m_link = {"--udp", "127.0.0.1:" + std::to_string(m_sim.UdpPort())};
    }

    // The same for a serial link; the terminal's path likewise exists only once the simulator
    // runs.
    void StartPty(const std::vector<std::string>& extra = {})
    {
        ASSERT_TRUE(m_sim.Start(With({"--pty", "--quiet", "--dump", m_dump}, extra)));
        m_link = {"--serial", m_sim.PtyPath(), "--baud", "115200"};
    }

    ProcessOutcome Flash(const std::vector<std::string>& args) { return RunFlash(With(m_link, args)); }

    // The simulator writes its flash when it stops.
    std::vector<uint8_t> StopAndReadFlash()
    {
        // From here on the device is gone, so no further Flash call can follow in the test.
        EXPECT_EQ(m_sim.Stop(), 0);
        return ReadWholeFile(m_dump);
    }

    void ExpectFlashHolds(const std::vector<uint8_t>& firmware)
    {
        const std::vector<uint8_t> flash = StopAndReadFlash();
        ASSERT_EQ(flash.size(), kFlashSize);
        // The window outside the firmware must read as erased, so a byte written in the wrong
        // place fails the test just as a missing one does.
        std::vector<uint8_t> expected(kFlashSize, 0xFF);
        std::copy(firmware.begin(), firmware.end(), expected.begin());
        EXPECT_TRUE(flash == expected) << "the device's flash is not the image of the file";
    }

    CSimProcess m_sim;
    std::string m_dump = MakeTempPath("flash-cli-dump");
    std::vector<std::string> m_link;
};

TEST_F(FlashCliTest, FlashOverUdpProgramsTheFileAndLogsEachStep)
{
    StartUdp({"--fw-version", "2.200"});
    // An odd size, so the verified range is longer than the file: 6002 bytes for 6001.
    const std::vector<uint8_t> firmware = RandomFirmware(6001, 1);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = kFlashLog;
    expected[2] = "Bootloader Firmware Version: 2.200"; // bytes above 127 print unsigned
    expected.push_back(RangeLine(firmware));
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_EQ(run.err, "") << "no bar or message when standard error is no terminal";
    ExpectFlashHolds(firmware);
}

TEST_F(FlashCliTest, FlashOverPseudoTerminalProgramsTheFile)
{
    StartPty();
    const std::vector<uint8_t> firmware = RandomFirmware(3000, 2);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), With(kFlashLog, {RangeLine(firmware)}));
    ExpectFlashHolds(firmware);
}

// One simulator serves five separate runs of the program and keeps its flash between them, so the
// order of the steps matters: "erase" clears the way for "program", and "verify" reads what
// "program" left.
TEST_F(FlashCliTest, SingleCommandsEachDoTheirStep)
{
    StartUdp();
    const std::vector<uint8_t> firmware = RandomFirmware(2048, 3);
    CHexTempFile hex(FirmwareHex(firmware));
    const std::string kRange = RangeLine(firmware);
    struct Step
    {
        std::vector<std::string> args;
        std::vector<std::string> tail; // the lines after the version
    };
    const Step steps[] = {
        {{"version"}, {}},
        {{"erase"}, {"Flash Erased"}},
        {{"program", hex.Path()}, {"Programming completed", "Verification successfull", kRange}},
        {{"verify", hex.Path()}, {"Verification successfull", kRange}},
        {{"run"}, {"", "Command issued to run application"}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.args.front());
        const ProcessOutcome run = Flash(step.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The prompt, the connection and the version come before any command's own lines.
        std::vector<std::string> expected(kFlashLog.begin(), kFlashLog.begin() + 3);
        expected.insert(expected.end(), step.tail.begin(), step.tail.end());
        EXPECT_EQ(Lines(run.out), expected);
    }
    ExpectFlashHolds(firmware);
}

TEST_F(FlashCliTest, SilentDeviceEndsWithNoResponseAndStatus1)
{
    StartUdp({"--drop", "1"});

    const ProcessOutcome run = Flash({"version"});

    EXPECT_EQ(run.status, 1);
    // The run stops at the version request, so "Device connected" is not printed.
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"Please reset device and invoke bootloader",
                                                        "No Response from the device. Operation failed"}));
}

TEST_F(FlashCliTest, VerifyAgainstUnprogrammedFlashFailsWithStatus1)
{
    StartUdp();
    CHexTempFile hex(FirmwareHex(RandomFirmware(512, 4)));

    const ProcessOutcome run = Flash({"verify", hex.Path()});

    EXPECT_EQ(run.status, 1);
    // back() on an empty list is undefined, so the test has to stop here if nothing was printed.
    ASSERT_FALSE(Lines(run.out).empty());
    EXPECT_EQ(Lines(run.out).back(), "Verification failed");
}

// A device with a worn flash cell at the first address: the byte programmed there never sticks.
std::string FileOverTheStuckByte()
{
    // The first record sets the upper half of the address to 0x1D00, the second puts sixteen 0xAA
    // bytes at offset 0, and the last ends the file. The explicit length 2 is needed because the
    // zero byte would otherwise end the string.
    return HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n" +
           HexRecordLine(0, 0, std::string(16, '\xAA')) + "\n" + HexRecordLine(1, 0, "") + "\n";
}

struct MismatchCase
{
    bool runAnyway;
    bool runIssued;
};

class FlashCliMismatchTest : public FlashCliTest, public ::testing::WithParamInterface<MismatchCase>
{
};

TEST_P(FlashCliMismatchTest, FailedVerificationStartsTheApplicationOnlyWhenAsked)
{
    // The file's address 0x1D000000 is this same byte as the device counts it, so the verify has
    // to fail.
    StartUdp({"--stuck-byte", "0x9D000000"});
    CHexTempFile hex(FileOverTheStuckByte());
    std::vector<std::string> args{"flash", hex.Path()};
    if (GetParam().runAnyway)
        args.push_back("--run-anyway");

    const ProcessOutcome run = Flash(args);

    // --run-anyway starts the application but does not turn the failed verify into a success.
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Verification failed"), lines.end()) << run.out;
    EXPECT_EQ(Contains(run.out, "Command issued to run application"), GetParam().runIssued) << run.out;
}

INSTANTIATE_TEST_SUITE_P(RunAnyway, FlashCliMismatchTest,
                         ::testing::Values(MismatchCase{false, false}, MismatchCase{true, true}),
                         [](const auto& info)
                         { return std::string(info.param.runAnyway ? "RunAnyway" : "Default"); });

// Files that cannot be flashed as they stand are refused before the link opens: the device
// keeps the application it held. --force lets bad checksums through, never anything else.
struct RefusedCase
{
    const char* name;
    std::string content;
    const char* reason;
};

// gtest finds this overload by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlashCliRefusedTest : public FlashCliTest, public ::testing::WithParamInterface<RefusedCase>
{
};

// A good firmware is flashed first, so that the comparison at the end can show that neither
// refused command erased or changed it.
TEST_P(FlashCliRefusedTest, DeviceKeepsItsApplication)
{
    StartUdp();
    const std::vector<uint8_t> firmware = RandomFirmware(1024, 8);
    CHexTempFile good(FirmwareHex(firmware));
    ASSERT_EQ(Flash({"--quiet", "flash", good.Path()}).status, 0);
    CHexTempFile bad(GetParam().content);

    for (const char* command : {"flash", "program"})
    {
        const ProcessOutcome run = Flash({command, bad.Path()});
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        // The reset prompt is the first line of a run that gets to the link, so empty output shows
        // the refusal came earlier.
        EXPECT_EQ(run.out, "") << "nothing reached the device";
        EXPECT_TRUE(Contains(run.err, GetParam().reason)) << run.err;
    }
    ExpectFlashHolds(firmware);
}

std::string BadChecksumFile()
{
    std::string line = HexRecordLine(0, 0, std::string(16, '\x42'));
    // Changes the last checksum digit to a different one that is still hexadecimal, so the record
    // stays well formed and just its sum is wrong.
    line.back() = line.back() == '0' ? '1' : '0';
    return HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n" + line + "\n";
}

// The address 0x1FC00000 lies beyond the window, which ends at 0x1D000000 + 0x500000 = 0x1D500000.
// The long line is the colon plus 1200 characters, hence the 1201 in its message.
INSTANTIATE_TEST_SUITE_P(
    Files, FlashCliRefusedTest,
    ::testing::Values(
        RefusedCase{"BadChecksum", BadChecksumFile(), "line 2: bad record checksum (--force flashes it anyway)"},
        RefusedCase{"OnlyOutsideTheWindow",
                    HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n" +
                        HexRecordLine(0, 0, std::string(16, '\x42')) + "\n",
                    "no data record lands in the flash window"},
        RefusedCase{"LineTooLong", ":" + std::string(1200, 'A') + "\n",
                    "line 1: record line too long to send (1201 characters, at most 993)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashCliTest, ForceFlashesBadChecksumsAndStillReportsThem)
{
    StartUdp();
    CHexTempFile bad(BadChecksumFile());

    const ProcessOutcome run = Flash({"--force", "flash", bad.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "line 2: bad record checksum")) << run.err;
    // The sixteen bytes of the bad record are written as they stand.
    ExpectFlashHolds(std::vector<uint8_t>(16, 0x42));
}

TEST_F(FlashCliTest, ProgramWithoutVerifySaysSo)
{
    StartUdp();
    CHexTempFile hex(FirmwareHex(RandomFirmware(256, 9)));

    const ProcessOutcome run = Flash({"--no-verify", "program", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    // Searched for as one piece, which also proves that the skip line comes right after the
    // programming line.
    EXPECT_TRUE(Contains(run.out, "Programming completed\nVerification skipped (--no-verify)\n")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Verification successfull")) << run.out;
}

TEST_F(FlashCliTest, QuietPrintsNothingOnSuccessAndTheFailureOnStandardError)
{
    StartUdp();
    CHexTempFile good(FirmwareHex(RandomFirmware(1024, 5)));
    // The same size but another seed, so the verify against it differs in content and not in
    // length.
    CHexTempFile other(FirmwareHex(RandomFirmware(1024, 6)));

    const ProcessOutcome ok = Flash({"--quiet", "flash", good.Path()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.err, "");

    const ProcessOutcome failed = Flash({"--quiet", "verify", other.Path()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(Contains(failed.err, "Verification failed")) << failed.err;
}

TEST_F(FlashCliTest, JsonLinesParseAndCarryLogProgressAndResult)
{
    StartUdp();
    const std::vector<uint8_t> firmware = RandomFirmware(16384, 7);
    CHexTempFile hex(FirmwareHex(firmware));

    const ProcessOutcome run = Flash({"--json", "flash", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_FALSE(objects.empty());
    std::vector<std::string> logTexts;
    // Below zero, so that a first report of 0 % also counts as a rise.
    double lastPercent = -1;
    for (const JsonObject& object : objects)
    {
        const std::string& type = object.at("type").text;
        if (type == "log")
            logTexts.push_back(object.at("text").text);
        else if (type == "progress")
        {
            const double percent = object.at("percent").number;
            EXPECT_GT(percent, lastPercent) << "progress objects come on percent changes only";
            lastPercent = percent;
            EXPECT_LE(object.at("done").number, object.at("total").number);
        }
    }
    EXPECT_EQ(lastPercent, 100);
    // The last message keeps its leading newline inside one object, where the text output shows an
    // empty line and a second one.
    EXPECT_EQ(logTexts, (std::vector<std::string>{
                            "Please reset device and invoke bootloader", "Device connected",
                            "Bootloader Firmware Version: 1.0", "Flash Erased", "Programming completed",
                            "Verification successfull", "\nCommand issued to run application"}));
    // The result has to be the last object, so that a reader knows the run is over.
    const JsonObject& result = objects.back();
    EXPECT_EQ(result.at("type").text, "result");
    EXPECT_EQ(result.at("status").text, "ok");
    EXPECT_EQ(result.at("exit").number, 0);
    EXPECT_TRUE(result.at("verified").boolean);
    EXPECT_EQ(result.at("device_crc").number, result.at("image_crc").number);
}

TEST_F(FlashCliTest, TraceShowsEveryFrameOnStandardError)
{
    StartUdp();

    const ProcessOutcome run = Flash({"--trace", "version"});

    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.err);
    // One request and one answer: the device replied to the first attempt.
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0], "> 01 10 01 21 10 10 04"); // the version request
    EXPECT_EQ(lines[1].rfind("< 01 10 01", 0), 0u) << lines[1];
    EXPECT_EQ(Lines(run.out).size(), 3u) << "the log stays on standard output";
}

TEST_F(FlashCliTest, SerialPortHeldByAnotherProgramExits3WithTheCause)
{
    StartPty();
    // A flock lock belongs to this one opening of the terminal, so the loader's own opening
    // conflicts with it. O_CLOEXEC keeps the child from inheriting the descriptor, and O_NOCTTY
    // keeps the terminal from becoming this process's own.
    const int held = ::open(m_sim.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // The descriptor is closed only after the run, because closing it releases the lock.
    const ProcessOutcome run = Flash({"version"});
    ::close(held);

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "Not able to open com port!")) << run.err;
    EXPECT_TRUE(Contains(run.err, "held by another program")) << run.err;
}

struct SignalCase
{
    int signal;
    const char* name;
};

class FlashCliSignalTest : public FlashCliTest, public ::testing::WithParamInterface<SignalCase>
{
};

// RunFlash returns only after the program has ended, so this test starts it by hand to be able to
// signal it. The silent device keeps it waiting for the version answer.
TEST_P(FlashCliSignalTest, StopSignalEndsTheWaitWithStatus130)
{
    StartUdp({"--drop", "1"});
    const std::string outPath = MakeTempPath("flash-cli-signal-out");
    // Owns the strings that argv points into, so it must not change once the pointers have been
    // taken.
    std::vector<std::string> storage{TOVIK_FLASH_PATH};
    storage.insert(storage.end(), m_link.begin(), m_link.end());
    storage.push_back("version");
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to a file that can be read while the program is still running.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, with 0 for success.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Signal once the program is waiting for the version answer.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    // The prompt shows that the program is up. A signal that came before it had set up its
    // handling would kill it outright, and there would be no exit status to check.
    while (std::chrono::steady_clock::now() < limit && !Contains(FileText(outPath), "Please reset device"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, GetParam().signal);

    int status = 0;
    pid_t waited = 0;
    // With WNOHANG, waitpid gives 0 while the program runs and its pid once it has ended, so the
    // wait can be bounded.
    while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Still running at the limit: it is killed and then waited for, so that no process outlives
    // the test.
    if (waited == 0)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "tovik-flash did not stop on " << GetParam().name;
    }
    std::remove(outPath.c_str());
    // The program must end by its own exit; death by the signal itself would fail here.
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is expected for SIGTERM as well, not the 143 that 128 plus 15 would give.
    EXPECT_EQ(WEXITSTATUS(status), 130);
}

INSTANTIATE_TEST_SUITE_P(Signals, FlashCliSignalTest,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bad usage and bad input: status 2 and one line on standard error saying what is wrong.
struct BadInputCase
{
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

class FlashCliBadInputTest : public ::testing::TestWithParam<BadInputCase>
{
};

// Covers usage errors and files that cannot be read. No simulator is needed, as these runs have to
// end before a link is used.
TEST_P(FlashCliBadInputTest, Exits2WithOneLine)
{
    const ProcessOutcome run = RunFlash(GetParam().args);

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().says)) << run.err;
}

// The numeric cases sit past a limit: 0x1FFFF does not fit the 16 bits of a USB vendor id, and
// 70000 is above the highest UDP port, 65535. The two file cases name a UDP link, so their
// messages also show that the file is read before the link is tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashCliBadInputTest,
    ::testing::Values(
        BadInputCase{"UnknownOption", {"--bogus", "version"}, "--bogus"},
        BadInputCase{"UnknownCommand", {"burn"}, "unknown command 'burn'"},
        BadInputCase{"NoCommand", {}, "COMMAND is required"},
        BadInputCase{"MissingFile", {"flash"}, "needs a hex FILE"},
        BadInputCase{"FileForFilelessCommand", {"erase", "x.hex"}, "takes no FILE"},
        BadInputCase{
            "UnreadableHexFile", {"--udp", "127.0.0.1:9", "flash", "/nonexistent/fw.hex"}, "No such file"},
        BadInputCase{"HexFileIsADirectory", {"--udp", "127.0.0.1:9", "verify", "/"}, "cannot read hex file"},
        BadInputCase{"VidNotHexadecimal", {"--usb", "4G8:F7A8", "version"}, "VID '4G8' is not a hexadecimal"},
        BadInputCase{"PidMissing", {"--usb", "0x4D8", "version"}, "VID:PID"},
        BadInputCase{"VidTooLarge", {"--usb", "0x1FFFF:0xF7A8", "version"}, "out of range"},
        BadInputCase{
            "BaudOutsideList", {"--serial", "/dev/null", "--baud", "14400", "version"}, "--baud 14400"},
        BadInputCase{"BaudNotANumber", {"--serial", "/dev/null", "--baud", "fast", "version"}, "--baud"},
        BadInputCase{"BaudWithoutSerial", {"--baud", "9600", "version"}, "--baud applies"},
        BadInputCase{
            "TwoLinks", {"--udp", "127.0.0.1", "--serial", "/dev/null", "version"}, "choose one link"},
        BadInputCase{"UdpPortOutOfRange", {"--udp", "127.0.0.1:70000", "version"}, "70000"},
        BadInputCase{
            "UsbPathWithUdp", {"--udp", "127.0.0.1", "--usb-path", "/dev/hidraw0", "version"}, "--usb-path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashCliBadInput, FileWithoutRecordsIsRefusedBeforeTheDeviceIsTouched)
{
    CHexTempFile hex("this is not a hex file\n");
    // Nothing listens on this port: a refused file must not get as far as the link.
    const ProcessOutcome run = RunFlash({"--udp", "127.0.0.1:9", "program", hex.Path()});

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "no data record lands in the flash window")) << run.err;
}

// Links that do not open: status 3 with the link's own text and what to do about it.
struct LinkFailureCase
{
    const char* name;
    std::vector<std::string> args;
    const char* text;
    const char* hint;
};

class FlashCliLinkFailureTest : public ::testing::TestWithParam<LinkFailureCase>
{
};

TEST_P(FlashCliLinkFailureTest, Exits3WithTheLinkText)
{
    const ProcessOutcome run = RunFlash(GetParam().args);

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, GetParam().text)) << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().hint)) << run.err;
}

// The USB case gives its ids in lower case, while the message is expected with upper-case digits.
INSTANTIATE_TEST_SUITE_P(Cases, FlashCliLinkFailureTest,
                         ::testing::Values(LinkFailureCase{"MissingSerialDevice",
                                                           {"--serial", "/nonexistent/ttyTOVIK", "version"},
                                                           "Not able to open com port!",
                                                           "does not exist"},
                                           // No such device is attached to a test machine.
                                           LinkFailureCase{
                                               "AbsentUsbDevice",
                                               {"--usb", "0x4d8:0xf7a8", "erase"},
                                               "USB Device with VID= 0x4D8 and PID= 0xF7A8 is not found",
                                               "tovik-flash list"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A data record whose checksum is wrong but whose bytes are still laid out.
std::string BadChecksumLine(unsigned address, const std::string& data)
{
    // As in BadChecksumFile, just the last digit is swapped, so the address and the data remain
    // readable.
    std::string line = HexRecordLine(0, address, data);
    line.back() = line.back() == '0' ? '1' : '0';
    return line;
}

TEST(FlashCliInfo, ReportsTheFiguresOfACraftedFile)
{
    const std::string first(16, '\x11');
    const std::string second("\x22\x23\x24\x25", 4);
    const std::string text = HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n"    // 1
                             + HexRecordLine(0, 0x0000, first) + "\r\n"                // 2
                             + BadChecksumLine(0x0010, second) + "\n"                  // 3
                             + HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n"  // 4: boot region
                             + HexRecordLine(0, 0x0000, std::string(8, '\x33')) + "\n" // 5
                             + HexRecordLine(4, 0, std::string("\x00\x00", 2)) + "\n"  // 6: 0x80000000
                             + HexRecordLine(0, 0x0100, std::string(4, '\x44')) + "\n" // 7
                             + HexRecordLine(4, 0, std::string("\x1D\x00", 2)) + "\n"  // 8
                             + "\n"                                                    // 9: skipped
                             + HexRecordLine(0, 0x0040, std::string(4, '\x55')) + "\n" // 10
                             + HexRecordLine(1, 0, "") + "\n";                         // 11
    CHexTempFile hex(text);

    const ProcessOutcome run = RunFlash({"--json", "info", hex.Path()});

    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    // The report itself, then the result.
    ASSERT_EQ(objects.size(), 2u) << run.out;
    const JsonObject& info = objects[0];
    // Doubles, because the JSON reader holds all its numbers as doubles. The verify length is
    // 0x44, or 68: the last record starts at 0x40 and has 4 bytes, and nothing is added as 68
    // divides by four.
    const std::map<std::string, double> expected{
        {"lines", 11},
        {"records", 10},
        {"blank_lines", 1},
        {"data", 5},
        {"extended_linear_address", 4},
        {"end_of_file", 1},
        {"bad_checksums", 1},
        {"first_bad_checksum_line", 3},
        {"placed_records", 3},
        {"placed_bytes", 24},
        {"boot_region", 1},
        {"outside_window", 1},
        {"verify_start", kFlashBase},
        {"verify_length", 0x44},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(info.at(key).number, value) << key;
    // The range as the device would hold it. The first two records end at 0x14 and the last starts
    // at 0x40, so 0x2C bytes between them are erased flash.
    const std::string placed = first + second + std::string(0x2C, '\xFF') + std::string(4, '\x55');
    EXPECT_EQ(info.at("verify_crc").number, ComputeCrc16(reinterpret_cast<const uint8_t*>(placed.data()),
                                                         static_cast<uint32_t>(placed.size())));
    EXPECT_TRUE(info.at("verify_valid").boolean);
    EXPECT_FALSE(info.at("flashable").boolean);
    EXPECT_EQ(objects[1].at("type").text, "result");

    const ProcessOutcome textRun = RunFlash({"info", hex.Path()});
    EXPECT_EQ(textRun.status, 0);
    EXPECT_TRUE(Contains(textRun.out, "Bad record checksums: 1 (first at line 3)")) << textRun.out;
    EXPECT_TRUE(Contains(textRun.out, "Verify range: start 0x9D000000 length 68")) << textRun.out;
    EXPECT_TRUE(Contains(textRun.out, "Flashable: no, line 3: bad record checksum")) << textRun.out;
}

// A record with an odd digit count still places its decoded bytes: the report counts what the
// image build placed, so its figures and the verify range agree, and the file is refused.
TEST(FlashCliInfo, FiguresAgreeWithTheVerifyRangeForAMalformedRecord)
{
    CHexTempFile hex(":020000041D00DD\n:0200000011A\n:00000001FF\n");

    const ProcessOutcome run = RunFlash({"--json", "info", hex.Path()});

    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_FALSE(objects.empty()) << run.out;
    const JsonObject& info = objects[0];
    EXPECT_EQ(info.at("placed_records").number, 1);
    EXPECT_EQ(info.at("placed_bytes").number, 2);
    EXPECT_EQ(info.at("truncated").number, 0);
    // The end rule of RangeLine again: 2 placed bytes leave a remainder of 2, which is added to
    // make 4.
    EXPECT_EQ(info.at("verify_length").number, 4);
    EXPECT_EQ(info.at("malformed").number, 1);
    EXPECT_EQ(info.at("first_malformed_line").number, 2);
    EXPECT_FALSE(info.at("flashable").boolean);
}

TEST(FlashCliInfo, FileWithoutDataInTheWindowHasNoVerifyRange)
{
    CHexTempFile hex(HexRecordLine(4, 0, std::string("\x1F\xC0", 2)) + "\n" +
                     HexRecordLine(0, 0, std::string(4, '\x01')) + "\n" + HexRecordLine(1, 0, "") + "\n");

    const ProcessOutcome run = RunFlash({"info", hex.Path()});

    // A report on a file that cannot be flashed is still a successful report.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "Verify range: none")) << run.out;
}

TEST(FlashCliInfo, JsonEscapesAwkwardFileNames)
{
    // A quote, a backslash and a tab all need escaping in JSON. Without it the reader would end
    // the string early, take a wrong escape or refuse the raw tab.
    CHexTempFile hex(HexRecordLine(1, 0, "") + "\n", "-quote\"back\\slash\ttab.hex");

    const ProcessOutcome run = RunFlash({"--json", "info", hex.Path()});

    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<JsonObject> objects = ParseJsonLines(run.out);
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects[0].at("file").text, hex.Path());
}

TEST(FlashCliHelp, ListsEveryCommandAndOption)
{
    const ProcessOutcome run = RunFlash({"--help"});

    EXPECT_EQ(run.status, 0);
    // Each word must have a blank or comma before it and a blank after it, so "--usb" is not
    // satisfied by "--usb-path", nor "version" by "--version".
    for (const char* word : {"list", "info", "version", "erase", "program", "verify", "run", "flash", "--usb",
                             "--usb-path", "--serial", "--baud", "--udp", "--quiet", "--trace", "--json",
                             "--help", "--version", "--run-anyway"})
        EXPECT_TRUE(Contains(run.out, std::string(" ") + word + " ") ||
                    Contains(run.out, std::string(",") + word + " "))
            << word;

    const ProcessOutcome version = RunFlash({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tovik-flash 1.0.0\n");
}

// The bar is for a person at a terminal: give standard error a pseudo-terminal.
TEST_F(FlashCliTest, ProgressBarDrawsOnATerminalAndEndsItsLine)
{
    StartUdp();
    CHexTempFile hex(FirmwareHex(RandomFirmware(65536, 8)));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // A pseudo-terminal's other side cannot be opened until grantpt and unlockpt have been called
    // on the master.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied at once, because ptsname returns a buffer that a later call may overwrite.
    const std::string slavePath = ::ptsname(master);

    std::vector<std::string> storage{TOVIK_FLASH_PATH};
    storage.insert(storage.end(), m_link.begin(), m_link.end());
    storage.insert(storage.end(), {"flash", hex.Path()});
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The terminal side is opened in the child alone. Once the program exits nobody holds it, and
    // that is what ends the reading loop below.
    posix_spawn_file_actions_addopen(&actions, 2, slavePath.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Drain the terminal until the program has gone and its side of the terminal is closed.
    std::string screen;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < limit)
    {
        pollfd p{master, POLLIN, 0};
        // Waits at most 50 ms, so that the loop also gets to notice the program's exit and the
        // time limit.
        if (::poll(&p, 1, 50) > 0)
        {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
            {
                // Goes straight back to reading while there is output. This empties the terminal's
                // buffer, which could otherwise fill up and block the program, and it collects all
                // the output before the exit is looked at.
                screen.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (exited)
                break; // EIO: nobody holds the terminal any more
        }
        // Once the program has been waited for, its pid must not be asked about again; `exited`
        // guards that. A further round with nothing to read then ends the loop.
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        else if (exited)
            break;
    }
    if (!exited)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "tovik-flash did not finish";
    }
    ::close(master);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The carriage return is what lets each drawing of the bar replace the one before on the same
    // line.
    EXPECT_TRUE(Contains(screen, "\rProgramming [")) << screen;
    // The last "100%" on the screen, since the bar may be drawn more than once; the newline has to
    // come after it.
    const size_t full = screen.rfind("100%");
    ASSERT_NE(full, std::string::npos) << screen;
    EXPECT_NE(screen.find('\n', full), std::string::npos) << "the bar's line is ended when done";
}
} // namespace
