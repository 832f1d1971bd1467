// tovik-bootsim's arguments on CLI11. Each option is read by its own function as the parser meets
// it, and the first word that is wrong, in the order given, is the one named.
#include "sim/BootSimArgs.h"
#include "hexfile/FlashImage.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
// Accepts decimal digits alone. They are tested first because strtoull would also take blanks and
// signs and turn "-1" into a huge number. The largest 64-bit value has 20 digits; a bigger number
// of that length sets errno. When this returns false, value is untouched.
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

// The whole text must be one number, so "0.5x" fails at *end. The isfinite test is needed for
// "nan", which would slip through both range comparisons.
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

// When this returns false, address may already hold the parts read so far.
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
            // Another digit after a 0 that began the part means a leading zero: "0" passes, "01"
            // does not.
            if (digits > 0 && value == 0)
                return false;
            value = value * 10 + unsigned(c - '0');
            // Checked after each digit, so value cannot grow past 2559 before it is refused.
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
    // No dot follows the last part, so it is stored here, after three dots and at least one more
    // digit. "1.2.3" stops at part 2 and "1.2.3." has no digits left; both are refused.
    if (part != 3 || digits == 0)
        return false;
    address[3] = uint8_t(value);
    return true;
}

namespace
{
// Splits at the last colon and checks the port before the host, so when both are wrong the port is
// named. config changes only once both are good.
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
    // ParseIpv4 knows no names, so this one is replaced first and config.host ends up numeric.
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

// Splits at the first dot; in "1.2.3" the minor part is "2.3", which ParseUnsigned refuses.
// Neither field is set unless both parts are good.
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

// A value an option's reader refused; the text is the whole message.
class CBadValue : public CLI::ParseError
{
public:
    // Being a CLI::ParseError, it ends app.parse and reaches the last handler in ParseSimArgs, as
    // CLI11's own errors do.
    explicit CBadValue(std::string message)
        : ParseError("BadValue", std::move(message), CLI::ExitCodes::ValidationError)
    {
    }
};

// Base 0 accepts decimal, hexadecimal after 0x and octal after a leading 0. The window test uses
// the 64-bit value, before the cast: 0x19D000000 would otherwise shrink to 0x9D000000 and pass.
bool ParseStuckByte(const std::string& text, uint32_t& address)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || value < FLASH_IMAGE_BASE || value >= FLASH_IMAGE_END)
        return false;
    address = static_cast<uint32_t>(value);
    return true;
}

// Declares the options on `app`, group by group; a reader returns the message for a value it
// refuses, empty when it took it.
class COptionList
{
public:
    explicit COptionList(CLI::App& app) : m_app(app) {}

    // Applies to the options declared after it, until the next call.
    void Group(std::string name) { m_group = std::move(name); }

    // The reader is copied into the option. Because of trigger_on_parse it runs as soon as its
    // value is met; otherwise CLI11 would run it after the last word, and a wrong value would not
    // stop the parse at its own place.
    void Value(const std::string& name, const char* type, const char* help,
               std::function<std::string(const std::string&)> read)
    {
        m_app
            .add_option_function<std::string>(
                name,
                [read](const std::string& value)
                {
                    const std::string error = read(value);
                    if (!error.empty())
                        throw CBadValue(error);
                },
                help)
            ->type_name(type)
            ->group(m_group)
            ->trigger_on_parse();
    }

    // field is held by reference and must outlive the parse. max must not exceed UINT32_MAX, or
    // the cast below would cut the number.
    void Number(const std::string& name, const char* type, const char* help, uint64_t max, uint32_t& field,
                uint64_t min = 0)
    {
        Value(name, type, help,
              [name, min, max, &field](const std::string& value)
              {
                  uint64_t number = 0;
                  if (!ParseUnsigned(value, max, number))
                      return "bad number for " + name + ": '" + value + "' (0 to " + std::to_string(max) +
                             ")";
                  // Lets --baud refuse 0, which in SimOptions stands for no emulation and is had
                  // by leaving the option out.
                  if (number < min)
                      return "bad number for " + name + ": '" + std::to_string(number) + "' (" +
                             std::to_string(min) + " or more)";
                  field = static_cast<uint32_t>(number);
                  return std::string();
              });
    }

    // ParseProbability writes field only on success, so a refused value leaves it as it was.
    void Probability(const std::string& name, const char* help, double& field)
    {
        Value(name, "P", help,
              [name, &field](const std::string& value)
              {
                  return ParseProbability(value, field)
                             ? std::string()
                             : "bad probability for " + name + ": '" + value + "' (0 to 1)";
              });
    }

    // With disable_flag_override a value after "=" becomes an error, which OwnWords puts into this
    // program's words.
    void Flag(const std::string& names, const char* help, std::function<void()> set)
    {
        m_app.add_flag_callback(names, std::move(set), help)
            ->group(m_group)
            ->disable_flag_override()
            ->trigger_on_parse();
    }

private:
    CLI::App& m_app;
    std::string m_group;
};

// The order of declaration is also the order in the help text. The readers keep references to
// config and both bools, so these must live until parsing is over. The bools just record which
// transports were named; ParseSimArgs settles the choice after the last word.
void DeclareOptions(CLI::App& app, SimConfig& config, bool& udpGiven, bool& ptyGiven)
{
    SimOptions& sim = config.options;
    COptionList add(app);
    add.Group("Transport (one of)");
    add.Value("--udp", "HOST:PORT",
              "bind there and answer each request to its sender\n"
              "(default 127.0.0.1:6234; port 0 picks a free one).\n"
              "First line of standard output: \"udp HOST:PORT\".",
              [&](const std::string& value)
              {
                  std::string error;
                  if (ParseEndpoint(value, config, error))
                      udpGiven = true;
                  // Empty after a good endpoint, which is how a reader reports success.
                  return error;
              });
    add.Flag("--pty",
             "create a pseudo-terminal; its slave path is the first line of\n"
             "standard output. Open it with the serial link.",
             [&] { ptyGiven = true; });

    add.Group("Bootloader");
    add.Value("--fw-version", "M.N", "version answered to command 1 (default 1.0; each 0 to 255)",
              [&](const std::string& value)
              {
                  return ParseVersion(value, config)
                             ? std::string()
                             : "bad --fw-version '" + value + "' (MAJOR.MINOR, each 0 to 255)";
              });
    add.Value("--dump", "FILE",
              "write the raw flash window to FILE (atomically) after every\n"
              "verify and on exit",
              [&](const std::string& value)
              {
                  config.dumpPath = value;
                  return std::string(value.empty() ? "option --dump needs a file name" : "");
              });

    add.Group("Timing");
    // The cap is one hour, 3.6e15 ns, which fits the 64-bit delay in SimEvent with ample room.
    add.Number("--delay-ms", "N", "wait N ms before answering each request (default 0)", 3600000,
               sim.delayMs);
    add.Number("--erase-ms", "N", "wait N ms more for an erase (default 0)", 3600000, sim.eraseMs);
    add.Number("--baud", "N",
               "emulate a serial line at N baud: an answer leaves no earlier\n"
               "than (request + answer frame bytes) x 10 / N s after the\n"
               "request's last byte arrived",
               UINT32_MAX, sim.baud, 1);

    add.Group("Fault injection (probabilities 0 to 1, default 0; reproducible for one --seed)");
    add.Probability("--drop", "lose the request (not processed)", sim.dropRequest);
    add.Probability("--drop-answers", "process the request, lose its answer", sim.dropAnswer);
    add.Probability("--corrupt", "change one byte of the answer frame", sim.corrupt);
    add.Probability("--duplicate", "send the answer twice", sim.duplicate);
    add.Number("--seed", "N", "seed of the fault decisions (default 1)", UINT32_MAX, sim.seed);
    add.Number("--mute", "CODE", "never answer requests of command CODE (1 to 5; 0: all answered)", 5,
               sim.muteCode);
    add.Value("--stuck-byte", "ADDRESS",
              "a worn flash cell: the byte at ADDRESS keeps 0xFF whatever\n"
              "is programmed, so a verify covering it fails",
              [&](const std::string& value)
              {
                  return ParseStuckByte(value, sim.stuckByte)
                             ? std::string()
                             : "bad address for --stuck-byte: '" + value + "' (0x9D000000 to 0x9D4FFFFF)";
              });
    add.Number("--fail-verifies", "K",
               "answer the first K verify requests with a wrong CRC\n"
               "(default 0), as a flash that verifies only later would",
               UINT32_MAX, sim.failVerifies);

    add.Group("Other");
    add.Flag("--quiet,-q", "no log line per request on standard error", [&] { config.quiet = true; });
    // The throw ends the parse at once, so words after --help are not looked at.
    add.Flag("--help,-h", "this text", [] { throw CLI::CallForHelp(); });
    add.Flag("--version", "the program's version", [] { throw CLI::CallForVersion(); });
}

// The help text: usage and description, each group with its options in two columns (a
// description's further lines under its first), then the footer.
class CSimFormatter : public CLI::Formatter
{
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override
    {
        std::string text = "Usage: " + name + " [options]\n\n" + app->get_description() + "\n";
        for (const std::string& group : app->get_groups())
        {
            text += "\n" + group + ":\n";
            for (const CLI::Option* option :
                 app->get_options([&](const CLI::Option* o) { return o->get_group() == group; }))
                text += OptionLine(*option);
        }
        return text + "\n" + app->get_footer() + "\n";
    }

private:
    static std::string OptionLine(const CLI::Option& option)
    {
        constexpr size_t kColumn = 24;
        std::string names;
        for (const std::string& name : option.get_lnames())
            names += (names.empty() ? "--" : ", --") + name;
        for (const std::string& name : option.get_snames())
            names += (names.empty() ? "-" : ", -") + name;
        std::string line = "  " + names;
        if (!option.get_type_name().empty())
            line += " " + option.get_type_name();
        // Pads to column 24, or by two blanks when the names reach further. "--udp HOST:PORT" with
        // its indent has 17 characters and gets 7 blanks; "--stuck-byte ADDRESS" has 22 and gets
        // 2.
        line.resize(std::max(line.size() + 2, kColumn), ' ');
        for (const char c : option.get_description())
            line += c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, c);
        return line + "\n";
    }
};

// Used by both ParseSimArgs and SimUsage, so the help lists the same options the parser takes.
void SetUpApp(CLI::App& app, SimConfig& config, bool& udpGiven, bool& ptyGiven)
{
    // Options are the same words on every system: "/dev/ttyX" is never "/option".
    app.allow_windows_style_options(false);
    // Removes CLI11's built-in help option. DeclareOptions adds its own --help and -h, and CLI11
    // throws when a name is declared twice.
    app.set_help_flag();
    // Unknown words are named by ParseSimArgs, the first of them, as the parser leaves them.
    app.allow_extras();
    app.description(
        "A simulated resident bootloader for the Tovik Firmware Loader. It answers the five\n"
        "commands (1 version, 2 erase, 3 program, 4 verify, 5 run) on its own 5 MiB flash window\n"
        "at 0x9D000000, over UDP or a pseudo-terminal.");
    app.footer("Options also take the form --name=value. Exit status: 0 after SIGINT or SIGTERM,\n"
               "2 for bad arguments, a dump file that cannot be written or a transport that cannot be\n"
               "set up, 1 on a later fatal error or when standard output cannot take this text.");
    app.formatter(std::make_shared<CSimFormatter>());
    DeclareOptions(app, config, udpGiven, ptyGiven);
}

// CLI11's words for a value missing at the end or given to a flag, in ours.
std::string OwnWords(const std::string& message)
{
    // Matched at the end of the message: "quiet" followed by this text becomes "option --quiet
    // takes no value".
    const std::string flagValue = " was given a disallowed flag override";
    if (message.size() > flagValue.size() &&
        message.compare(message.size() - flagValue.size(), flagValue.size(), flagValue) == 0)
        return "option --" + message.substr(0, message.size() - flagValue.size()) + " takes no value";
    // "--seed: 1 required N missing" becomes "option --seed needs a value". A message of neither
    // form is returned as it came.
    const size_t colon = message.find(": ");
    if (colon != std::string::npos && message.find(" required ", colon) != std::string::npos &&
        message.rfind(" missing") == message.size() - 8)
        return "option " + message.substr(0, colon) + " needs a value";
    return message;
}

// Adds `word` to the parser's words (which it takes from the back) as this program reads it
// where CLI11 reads it otherwise: "--name=" gives the option an empty value where CLI11 would
// take the next word, and a flag takes no value at all, where CLI11 lets "=true" pass.
void ReadAsGiven(const CLI::App& app, const std::string& word, std::vector<std::string>& backwards)
{
    // Only words of the form --name=value are looked up. An unknown name gives null, and the word
    // goes in unchanged for ParseSimArgs to report.
    const size_t equals = word.find('=');
    const CLI::Option* option = word.rfind("--", 0) == 0 && equals != std::string::npos
                                    ? app.get_option_no_throw(word.substr(0, equals))
                                    : nullptr;
    if (option == nullptr)
        backwards.push_back(word);
    else if (option->get_items_expected_max() == 0)
        backwards.push_back(word.substr(0, equals) + "=no value");
    else if (equals + 1 == word.size())
    {
        // The value goes in before the name because the parser takes from the back: "--dump=" is
        // read as --dump followed by an empty text, which its reader refuses.
        backwards.emplace_back();
        backwards.push_back(word.substr(0, equals));
    }
    else
        backwards.push_back(word);
}
} // namespace

// args holds the words after the program name, in the order given. Options are stored as they are
// met, so on a result other than Ok config may be partly filled.
SimParse ParseSimArgs(const std::vector<std::string>& args, SimConfig& config, std::string& error)
{
    bool udpGiven = false;
    bool ptyGiven = false;
    CLI::App app;
    SetUpApp(app, config, udpGiven, ptyGiven);
    SimParse result = SimParse::Ok;
    // CLI11 wants its word list reversed, hence the walk from rbegin.
    std::vector<std::string> backwards;
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg)
        ReadAsGiven(app, *arg, backwards);
    // CallForHelp and CallForVersion derive from ParseError too, so their handlers must stand
    // before the general one.
    try
    {
        app.parse(backwards);
    }
    catch (const CLI::CallForHelp&)
    {
        result = SimParse::Help;
    }
    catch (const CLI::CallForVersion&)
    {
        result = SimParse::Version;
    }
    catch (const CLI::ParseError& e)
    {
        error = OwnWords(e.what());
        result = SimParse::Error;
    }
    // A word the parser did not know came before whatever stopped it: that word is the fault.
    const std::vector<std::string> unknown = app.remaining();
    // This outranks help as well: "--bogus --help" is an error, while "--help --bogus" stops at
    // the first word and yields Help.
    if (!unknown.empty())
    {
        error = "unknown option '" + unknown.front() + "' (see --help)";
        return SimParse::Error;
    }
    if (result != SimParse::Ok)
        return result;
    // Tested after the parse, since the two options may come in either order.
    if (udpGiven && ptyGiven)
    {
        error = "choose either --udp or --pty, not both";
        return SimParse::Error;
    }
    // Naming neither transport also means Udp.
    config.transport = ptyGiven ? SimTransport::Pty : SimTransport::Udp;
    return SimParse::Ok;
}

// Sets up a parser for its help text alone; nothing is parsed, and config and the bools exist just
// for the readers' references. programName appears in the usage line.
std::string SimUsage(const char* programName)
{
    SimConfig config;
    bool udpGiven = false;
    bool ptyGiven = false;
    CLI::App app{"", programName};
    SetUpApp(app, config, udpGiven, ptyGiven);
    return app.help();
}
