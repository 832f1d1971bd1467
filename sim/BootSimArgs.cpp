#include "sim/BootSimArgs.h"
#include "hexfile/FlashImage.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool ParseProbability(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(parsed) || parsed < 0 || parsed > 1)
        return false;
    value = parsed;
    return true;
}

} // namespace

bool ParseIpv4(const std::string& text, uint8_t (&address)[4])
{
    // Four decimal parts of 0 to 255 between dots, no leading zeros, nothing else.
    size_t part = 0;
    unsigned value = 0;
    size_t digits = 0;
    for (const char c : text)
    {
        if (c >= '0' && c <= '9')
        {
            if (digits > 0 && value == 0)
                return false;
            value = value * 10 + unsigned(c - '0');
            if (value > 255)
                return false;
            ++digits;
        }
        else if (c == '.' && digits > 0 && part < 3)
        {
            address[part++] = uint8_t(value);
            value = 0;
            digits = 0;
        }
        else
            return false;
    }
    if (part != 3 || digits == 0)
        return false;
    address[3] = uint8_t(value);
    return true;
}

namespace
{
bool ParseEndpoint(const std::string& text, SimConfig& config, std::string& error)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
    {
        error = "--udp expects HOST:PORT, got '" + text + "'";
        return false;
    }
    std::string host = text.substr(0, colon);
    uint64_t port = 0;
    if (!ParseUnsigned(text.substr(colon + 1), 65535, port))
    {
        error = "bad port in --udp '" + text + "' (0 to 65535)";
        return false;
    }
    if (host == "localhost")
        host = "127.0.0.1";
    uint8_t address[4];
    if (!ParseIpv4(host, address))
    {
        error = "bad host in --udp '" + text + "' (an IPv4 address or localhost)";
        return false;
    }
    config.host = host;
    config.port = static_cast<uint16_t>(port);
    return true;
}

// The fault options, each the probability of one fault.
struct FaultOption
{
    const char* name;
    double SimOptions::*field;
};
const FaultOption kFaultOptions[] = {
    {"--drop", &SimOptions::dropRequest},
    {"--drop-answers", &SimOptions::dropAnswer},
    {"--corrupt", &SimOptions::corrupt},
    {"--duplicate", &SimOptions::duplicate},
};

// The options that take a whole number up to a limit, each into one field.
struct NumberOption
{
    const char* name;
    uint64_t max;
    uint32_t SimOptions::*field;
};
const NumberOption kNumberOptions[] = {
    {"--seed", UINT32_MAX, &SimOptions::seed},
    {"--delay-ms", 3600000, &SimOptions::delayMs},
    {"--erase-ms", 3600000, &SimOptions::eraseMs},
    {"--mute", 5, &SimOptions::muteCode},
    {"--fail-verifies", UINT32_MAX, &SimOptions::failVerifies},
};

// The option of `table` called `name`, or null.
template <typename Option, size_t N>
const Option* FindOption(const Option (&table)[N], const std::string& name)
{
    for (const Option& option : table)
        if (name == option.name)
            return &option;
    return nullptr;
}

bool ParseVersion(const std::string& text, SimConfig& config)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return false;
    uint64_t major = 0, minor = 0;
    if (!ParseUnsigned(text.substr(0, dot), 255, major) || !ParseUnsigned(text.substr(dot + 1), 255, minor))
        return false;
    config.options.versionMajor = static_cast<uint8_t>(major);
    config.options.versionMinor = static_cast<uint8_t>(minor);
    return true;
}
} // namespace

SimParse ParseSimArgs(const std::vector<std::string>& args, SimConfig& config, std::string& error)
{
    bool udpGiven = false;
    bool ptyGiven = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos)
        {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            inlineValue = true;
        }

        auto flag = [&]()
        {
            if (inlineValue)
            {
                error = "option " + name + " takes no value";
                return false;
            }
            return true;
        };
        auto takeValue = [&]()
        {
            if (inlineValue)
                return true;
            if (i + 1 >= args.size())
            {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        auto number = [&](uint64_t max, uint64_t& out)
        {
            if (!takeValue())
                return false;
            if (!ParseUnsigned(value, max, out))
            {
                error = "bad number for " + name + ": '" + value + "' (0 to " + std::to_string(max) + ")";
                return false;
            }
            return true;
        };
        auto probability = [&](double& out)
        {
            if (!takeValue())
                return false;
            if (!ParseProbability(value, out))
            {
                error = "bad probability for " + name + ": '" + value + "' (0 to 1)";
                return false;
            }
            return true;
        };

        uint64_t n = 0;
        if (name == "--help" || name == "-h")
        {
            if (!flag())
                return SimParse::Error;
            return SimParse::Help;
        }
        else if (name == "--version")
        {
            if (!flag())
                return SimParse::Error;
            return SimParse::Version;
        }
        else if (name == "--udp")
        {
            if (!takeValue() || !ParseEndpoint(value, config, error))
                return SimParse::Error;
            udpGiven = true;
        }
        else if (name == "--pty")
        {
            if (!flag())
                return SimParse::Error;
            ptyGiven = true;
        }
        else if (name == "--fw-version")
        {
            if (!takeValue())
                return SimParse::Error;
            if (!ParseVersion(value, config))
            {
                error = "bad --fw-version '" + value + "' (MAJOR.MINOR, each 0 to 255)";
                return SimParse::Error;
            }
        }
        else if (const FaultOption* fault = FindOption(kFaultOptions, name))
        {
            if (!probability(config.options.*fault->field))
                return SimParse::Error;
        }
        else if (const NumberOption* plain = FindOption(kNumberOptions, name))
        {
            if (!number(plain->max, n))
                return SimParse::Error;
            config.options.*plain->field = static_cast<uint32_t>(n);
        }
        else if (name == "--baud")
        {
            if (!number(UINT32_MAX, n))
                return SimParse::Error;
            if (n == 0)
            {
                error = "bad number for --baud: '0' (1 or more)";
                return SimParse::Error;
            }
            config.options.baud = static_cast<uint32_t>(n);
        }
        else if (name == "--dump")
        {
            if (!takeValue())
                return SimParse::Error;
            if (value.empty())
            {
                error = "option --dump needs a file name";
                return SimParse::Error;
            }
            config.dumpPath = value;
        }
        else if (name == "--stuck-byte")
        {
            if (!takeValue())
                return SimParse::Error;
            char* end = nullptr;
            errno = 0;
            const unsigned long long address = std::strtoull(value.c_str(), &end, 0);
            if (value.empty() || *end != '\0' || errno != 0 || address < FLASH_IMAGE_BASE ||
                address >= FLASH_IMAGE_END)
            {
                error = "bad address for --stuck-byte: '" + value + "' (0x9D000000 to 0x9D4FFFFF)";
                return SimParse::Error;
            }
            config.options.stuckByte = static_cast<uint32_t>(address);
        }
        else if (name == "--quiet" || name == "-q")
        {
            if (!flag())
                return SimParse::Error;
            config.quiet = true;
        }
        else
        {
            error = "unknown option '" + args[i] + "' (see --help)";
            return SimParse::Error;
        }
    }
    if (udpGiven && ptyGiven)
    {
        error = "choose either --udp or --pty, not both";
        return SimParse::Error;
    }
    config.transport = ptyGiven ? SimTransport::Pty : SimTransport::Udp;
    return SimParse::Ok;
}

std::string SimUsage(const char* programName)
{
    std::string usage = "Usage: ";
    usage += programName;
    usage += R"( [options]

A simulated resident bootloader for the Tovik Firmware Loader. It answers the five
commands (1 version, 2 erase, 3 program, 4 verify, 5 run) on its own 5 MiB flash window
at 0x9D000000, over UDP or a pseudo-terminal.

Transport (one of):
  --udp HOST:PORT       bind there and answer each request to its sender
                        (default 127.0.0.1:6234; port 0 picks a free one).
                        First line of standard output: "udp HOST:PORT".
  --pty                 create a pseudo-terminal; its slave path is the first line of
                        standard output. Open it with the serial link.

Bootloader:
  --fw-version M.N      version answered to command 1 (default 1.0; each 0 to 255)
  --dump FILE           write the raw flash window to FILE (atomically) after every
                        verify and on exit

Timing:
  --delay-ms N          wait N ms before answering each request (default 0)
  --erase-ms N          wait N ms more for an erase (default 0)
  --baud N              emulate a serial line at N baud: an answer leaves no earlier
                        than (request + answer frame bytes) x 10 / N s after the
                        request's last byte arrived

Fault injection (probabilities 0 to 1, default 0; reproducible for one --seed):
  --drop P              lose the request (not processed)
  --drop-answers P      process the request, lose its answer
  --corrupt P           change one byte of the answer frame
  --duplicate P         send the answer twice
  --seed N              seed of the fault decisions (default 1)
  --mute CODE           never answer requests of command CODE (1 to 5; 0: all answered)
  --stuck-byte ADDRESS  a worn flash cell: the byte at ADDRESS keeps 0xFF whatever
                        is programmed, so a verify covering it fails
  --fail-verifies K     answer the first K verify requests with a wrong CRC
                        (default 0), as a flash that verifies only later would

Other:
  --quiet, -q           no log line per request on standard error
  --help, -h            this text
  --version             the program's version

Options also take the form --name=value. Exit status: 0 after SIGINT or SIGTERM,
2 for bad arguments, a dump file that cannot be written or a transport that cannot be
set up, 1 on a later fatal error or when standard output cannot take this text.
)";
    return usage;
}
