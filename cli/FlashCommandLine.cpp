// tovik-flash's command line: one CLI11 subcommand per command, each declaring the options it
// takes, so that the parser itself refuses the others; then the checks across options, and the
// boards the link options name.
#include "cli/FileSystem.h"
#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "cli/OptionTable.h"
#include "cli/StopSignal.h"
#include "common/Version.h"
#include "links/Ipv4Address.h"
#include "links/SerialLink.h"
#include "protocol/FlashSequence.h"
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

namespace
{
struct CommandInfo
{
    const char* name;
    FlashCommand command;
    const char* help;
};

constexpr CommandInfo kCommands[] = {
    {"list", FlashCommand::List, "list present USB HID devices and serial ports"},
    {"info", FlashCommand::Info,
     "FILE: report on a hex file (records, checksums, verify range and CRC); no device"},
    {"version", FlashCommand::Version, "ask the bootloader for its version"},
    {"erase", FlashCommand::Erase, "erase the application flash"},
    {"program", FlashCommand::Program, "FILE: program the records of the hex file, then verify them"},
    {"verify", FlashCommand::Verify, "FILE: compare the device's flash CRC with the file's image"},
    {"run", FlashCommand::Run, "start the application"},
    {"flash", FlashCommand::Flash, "FILE: version, erase, program, verify, then run the application"},
};

const CommandInfo* FindCommand(const std::string& name)
{
    for (const CommandInfo& info : kCommands)
        if (name == info.name)
            return &info;
    return nullptr;
}

// Commands as a set, one bit each.
using CommandSet = unsigned;

constexpr CommandSet Set(FlashCommand command)
{
    return 1u << static_cast<unsigned>(command);
}

template <typename... Rest> constexpr CommandSet Set(FlashCommand first, Rest... rest)
{
    return Set(first) | Set(rest...);
}

constexpr CommandSet kEveryCommand = Set(FlashCommand::Flash) * 2 - 1; // flash is the last
constexpr CommandSet kDeviceless = Set(FlashCommand::List, FlashCommand::Info);

constexpr CommandSet AllBut(CommandSet commands)
{
    return kEveryCommand & ~commands;
}

// Options that commands do not take, and what such a command line is told: the first row that
// names one of its options for its command. "{command}" stands for the command's name.
struct Refusal
{
    std::vector<std::string_view> options;
    CommandSet commands;
    std::string_view text;
};

const std::vector<Refusal> kRefusals = {
    {{"--run-anyway"},
     AllBut(Set(FlashCommand::Flash)),
     "--run-anyway applies to flash only (it starts the application after a failed verification)"},
    {{"--trace"}, kDeviceless, "--trace shows the frames of a device command; '{command}' sends none"},
    {{"--usb", "--usb-path", "--usb-serial", "--usb-all", "--serial", "--baud", "--udp"},
     Set(FlashCommand::Info),
     "info reads only the FILE; leave out the link options"},
    {{"--usb-path", "--usb-serial", "--usb-all", "--serial", "--baud", "--udp"},
     Set(FlashCommand::List),
     "list shows every USB HID device and serial port; of the link options only --usb (the ids to mark) "
     "applies"},
    {{"--force"},
     AllBut(Set(FlashCommand::Program, FlashCommand::Verify, FlashCommand::Flash)),
     "--force applies to program, verify and flash only"},
    {{"--no-verify"},
     AllBut(Set(FlashCommand::Program)),
     "--no-verify applies to program only (flash always verifies)"},
    {{"--wait", "--station"}, kDeviceless, "--wait and --station need a device command"},
    {{"--station"}, AllBut(Set(FlashCommand::Flash)), "--station flashes boards: use it with flash"},
    {{"--count"}, AllBut(Set(FlashCommand::Flash)), "--count applies to --station only"},
    {{"--gone-after"}, AllBut(Set(FlashCommand::Flash)), "--gone-after applies to --station only"},
    {{"--retries"}, AllBut(Set(FlashCommand::Flash)), "--retries applies to flash only"},
    // info takes --attempts and has no use for it: every command with a FILE takes it.
    {{"--attempts"},
     AllBut(Set(FlashCommand::Info, FlashCommand::Erase, FlashCommand::Program, FlashCommand::Verify,
                FlashCommand::Flash)),
     "--attempts applies to erase, program, verify and flash"},
    {{"--record"},
     AllBut(Set(FlashCommand::Flash, FlashCommand::Program)),
     "--record applies to flash and program"},
};

bool Refuses(const Refusal& refusal, FlashCommand command, std::string_view option)
{
    return (refusal.commands & Set(command)) != 0 &&
           std::find(refusal.options.begin(), refusal.options.end(), option) != refusal.options.end();
}

bool Takes(FlashCommand command, std::string_view option)
{
    return std::none_of(kRefusals.begin(), kRefusals.end(),
                        [&](const Refusal& refusal) { return Refuses(refusal, command, option); });
}

std::string RefusalText(const Refusal& refusal, const CommandInfo& command)
{
    std::string text(refusal.text);
    const std::string mark = "{command}";
    const size_t at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, mark.size(), command.name);
    return text;
}

std::string CommandNames()
{
    std::string names;
    for (const auto& info : kCommands)
    {
        if (!names.empty())
            names += ", ";
        names += info.name;
    }
    return names;
}

// What the link options and --wait were given as, before they are checked.
struct LinkWords
{
    std::string usb;
    std::vector<std::string> usbPaths;
    std::vector<std::string> usbSerials;
    std::vector<std::string> serialDevices;
    std::vector<std::string> udpTargets;
    uint32_t baud = DEFAULT_BAUD;
    std::string wait;
};

const std::string kGeneral = "Options";
const std::string kLinks = "Links (each may be given more than once, and mixed)";
const std::string kProduction = "Production";

// Declares on one app the options a command takes; with no command, every option (the help text
// lists them all). Each returns the option, or null when the command does not take it.
class COptionList
{
public:
    COptionList(CLI::App& app, std::optional<FlashCommand> command) : m_app(app), m_command(command) {}

    template <typename T>
    CLI::Option* Value(const char* name, T& value, const std::string& help, const char* type,
                       const std::string& group)
    {
        return Wanted(name) ? m_app.add_option(name, value, help)->type_name(type)->group(group) : nullptr;
    }

    // A link option that may name several boards, one at a time: "--serial A --serial B".
    CLI::Option* Repeated(const char* name, std::vector<std::string>& values, const std::string& help,
                          const char* type)
    {
        CLI::Option* option = Value(name, values, help, type, kLinks);
        return option != nullptr ? option->allow_extra_args(false) : nullptr;
    }

    CLI::Option* Flag(const char* name, bool& value, const char* help, const std::string& group = kGeneral)
    {
        return Wanted(name) ? m_app.add_flag(name, value, help)->group(group) : nullptr;
    }

private:
    // `names` may lead with a short form: "-q,--quiet" is wanted as --quiet is.
    bool Wanted(std::string_view names) const
    {
        return !m_command || Takes(*m_command, names.substr(names.rfind(',') + 1));
    }

    CLI::App& m_app;
    std::optional<FlashCommand> m_command;
};

void DeclareOptions(COptionList add, FlashOptions& options, LinkWords& words)
{
    if (CLI::Option* usb = add.Value(
            "--usb", words.usb, "USB HID link to the device with these ids, hexadecimal (the default link)",
            "VID:PID", kLinks))
        usb->default_str("0x4D8:0xF7A8");
    add.Repeated("--usb-path", words.usbPaths, "a USB board at this path (see list)", "PATH");
    add.Repeated("--usb-serial", words.usbSerials,
                 "a USB board with the ids and this serial number (see list)", "SERIAL");
    add.Flag("--usb-all", options.usbAll, "every present USB HID device with the ids of --usb, each a board",
             kLinks);
    add.Repeated("--serial", words.serialDevices,
                 std::string("a serial board on this device, e.g. ") + ExampleSerialDevice(), "DEVICE");
    if (CLI::Option* baud = add.Value(
            "--baud", words.baud, "serial speed for every serial board: 9600, 19200, 38400, 57600 or 115200",
            "RATE", kLinks))
        baud->default_str("115200");
    add.Repeated("--udp", words.udpTargets, "a UDP board at this host (name or dotted address), port 6234",
                 "HOST[:PORT]");

    if (CLI::Option* wait = add.Value(
            "--wait", words.wait,
            "wait for each board, at most SECONDS (none: until interrupted); --station waits anyway, "
            "and with SECONDS ends a link that waited that long",
            "[SECONDS]", kProduction))
        wait->expected(0, 1);
    add.Flag("--station", options.station,
             "flash: flash each board that appears on each link, one after another, until interrupted or "
             "--count",
             kProduction);
    add.Value("--count", options.count,
              "station: start no board once N have finished (boards under way finish)", "N", kProduction);
    add.Value("--gone-after", options.goneAfterSeconds,
              "station: a UDP or serial board has left once its bootloader was silent this long (default 3); "
              "a USB board, once unplugged",
              "SECONDS", kProduction);
    add.Value("--record", options.recordPath, "append one JSON line per board to FILE when its flash ends",
              "FILE", kProduction);
    add.Value("--attempts", options.attempts, "attempts of erase, program and verify (1 to 100; default 3)",
              "N", kProduction);
    add.Value("--retries", options.retries,
              "flash: repeat erase-program-verify up to N more times after a failure", "N", kProduction);

    add.Flag("-q,--quiet", options.quiet, "print only errors");
    add.Flag("--trace", options.trace, "every frame sent (>) and received (<), as hex, on standard error");
    add.Flag("--json", options.json, "one JSON object a line on standard output");
    add.Flag("--run-anyway", options.runAnyway,
             "flash: start the application even after a failed verification");
    add.Flag("--force", options.force,
             "program, verify or flash a file with wrong record checksums, data outside the flash window "
             "or no end-of-file record (still reported; that data is not verified)");
    add.Flag("--no-verify", options.noVerify, "program: do not verify what was programmed");
}

// ---- Help --------------------------------------------------------------------------------

constexpr size_t kHelpWidth = 100;
constexpr size_t kHelpNameColumn = 30;

// `text` broken at spaces into lines of at most `width` columns (a longer word keeps its line).
std::string Wrapped(const std::string& text, size_t width)
{
    std::string out;
    size_t lineStart = 0;
    size_t from = 0;
    while (from < text.size())
    {
        size_t end = text.find(' ', from);
        if (end == std::string::npos)
            end = text.size();
        if (end - lineStart > width && from > lineStart)
        {
            out.back() = '\n';
            lineStart = out.size();
        }
        out.append(text, from, end - from);
        if (end < text.size())
            out += ' ';
        from = end + 1;
    }
    return out;
}

class CFlashFormatter : public CLI::Formatter
{
public:
    CFlashFormatter() { column_width(kHelpNameColumn); }

    std::string make_usage(const CLI::App*, std::string name) const override
    {
        return "Usage: " + name + " [LINK] [OPTIONS] COMMAND [FILE]\n";
    }
    std::string make_description(const CLI::App* app) const override
    {
        return Wrapped(app->get_description(), kHelpWidth) + "\n";
    }
    std::string make_option_desc(const CLI::Option* option) const override
    {
        return Wrapped(CLI::Formatter::make_option_desc(option), kHelpWidth - kHelpNameColumn);
    }
};

std::string CommandFooter()
{
    std::string footer = "Commands:\n";
    for (const auto& info : kCommands)
    {
        char line[160];
        std::snprintf(line, sizeof line, "  %-9s %s\n", info.name, info.help);
        footer += line;
    }
    footer += "\nEvery command but list and info first asks the bootloader version.\n"
              "Exit status: 0 success, 1 no answer / verification failed / device removed\n"
              "(or standard output or a record line lost), 2 bad usage or input, 3 link\n"
              "not opened, 130 interrupted (" +
              std::string(StopSignalNames()) + ").";
    return footer;
}

// One list of every option under its group, whichever commands take it, then the commands.
std::string HelpText()
{
    CLI::App app{"Tovik Firmware Loader: puts application firmware from an Intel HEX file into the "
                 "device's resident bootloader over USB HID, a serial port or UDP.",
                 "tovik-flash"};
    app.set_version_flag("-V,--version", "");
    app.footer(CommandFooter());
    app.formatter(std::make_shared<CFlashFormatter>());

    FlashOptions options;
    LinkWords words;
    DeclareOptions(COptionList(app, std::nullopt), options, words);
    app.add_option("command", options.commandName, "what to do (see Commands below)")->type_name("COMMAND");
    app.add_option("file", options.hexFile, "Intel HEX file, for info, program, verify and flash")
        ->type_name("FILE");
    return app.help();
}

// ---- Parsing -----------------------------------------------------------------------------

void DeclareCommands(CLI::App& app, FlashOptions& options, LinkWords& words)
{
    // Options are the same words on every system: a word starting with "/" is a path on
    // Windows too, never "/option". The commands inherit this and the rest.
    app.allow_windows_style_options(false);
    app.set_version_flag("-V,--version", std::string("tovik-flash ") + TOVIK_VERSION);
    app.require_subcommand(0, 1);
    app.fallthrough(); // --help and --version after the command too
    for (const CommandInfo& info : kCommands)
    {
        CLI::App* command = app.add_subcommand(info.name, info.help);
        DeclareOptions(COptionList(*command, info.command), options, words);
        if (CommandNeedsFile(info.command))
            command->add_option("file", options.hexFile, "Intel HEX file")->type_name("FILE");
    }
}

// The declaration of option `name` ("--udp") in any command, or null.
const CLI::Option* Declared(const CLI::App& app, const std::string& name)
{
    if (const CLI::Option* option = app.get_option_no_throw(name))
        return option;
    for (const CommandInfo& info : kCommands)
        if (const CLI::Option* option = app.get_subcommand(info.name)->get_option_no_throw(name))
            return option;
    return nullptr;
}

// The words of a command line sorted as the parser reads them: options, their values and
// positionals. An option that some command takes swallows the next word as its value unless
// it carries one after "=".
struct SortedWords
{
    std::vector<std::string> options;      // the names of options some command takes
    std::vector<size_t> unknown;           // options that no command takes
    std::vector<size_t> positionals;       // the command, the FILE and any more
    const CLI::Option* unfilled = nullptr; // the last word, an option that lacks its value
};

SortedWords SortWords(const CLI::App& app, const std::vector<std::string>& words)
{
    SortedWords sorted;
    bool positionalOnly = false;
    for (size_t i = 1; i < words.size(); ++i)
    {
        std::string name;
        std::string value;
        const bool isLong = CLI::detail::split_long(words[i], name, value);
        // "-3" is a number; CLI11 reads it so unless a short option is called "3".
        const bool isShort = !isLong && CLI::detail::split_short(words[i], name, value) &&
                             !std::isdigit(static_cast<unsigned char>(name[0]));
        if (positionalOnly || (!isLong && !isShort))
        {
            if (words[i] == "--" && !positionalOnly)
                positionalOnly = true;
            else
                sorted.positionals.push_back(i);
            continue;
        }
        const std::string option = (isLong ? "--" : "-") + name;
        const CLI::Option* declared = Declared(app, option);
        if (declared == nullptr)
        {
            sorted.unknown.push_back(i);
            continue;
        }
        sorted.options.push_back(option);
        if (isLong && value.empty() && declared->get_items_expected_max() > 0 && ++i == words.size())
            sorted.unfilled = declared;
    }
    return sorted;
}

// CLI11's words for an option given twice, in ours.
std::string OptionTwice(const std::string& message)
{
    const std::string twice = ": At Most 1 required but received";
    const size_t at = message.find(twice);
    if (at == std::string::npos)
        return message;
    const std::string option = message.substr(0, at);
    std::string text = option + " may be given only once";
    if (option == "--usb")
        text += " (for several USB boards: --usb-path or --usb-serial for each, or --usb-all)";
    return text;
}

std::string NeedsFile(const CommandInfo& command)
{
    return "'" + std::string(command.name) + "' needs a hex FILE";
}

// How many single-letter edits turn one word into the other.
size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The one of `names` a mistyped `word` most likely meant, as "; did you mean X?"; empty when
// none is close (at most two edits, and fewer than half the word).
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names, const char* quote)
{
    const std::string* best = nullptr;
    size_t bestDistance = 3;
    for (const std::string& name : names)
    {
        const size_t distance = EditDistance(word, name);
        if (distance < bestDistance && distance * 2 < word.size())
        {
            best = &name;
            bestDistance = distance;
        }
    }
    return best != nullptr ? std::string("; did you mean ") + quote + *best + quote + "?" : "";
}

std::string NoCommand(const std::vector<std::string>& words, size_t at)
{
    if (at >= words.size())
        return "a COMMAND is required: " + CommandNames();
    std::vector<std::string> names;
    for (const auto& info : kCommands)
        names.emplace_back(info.name);
    return "unknown command '" + words[at] + "'" + DidYouMean(words[at], names, "'") +
           " (commands: " + CommandNames() + ")";
}

// Every option name the program takes, long and short, with their dashes.
std::vector<std::string> OptionNames(const CLI::App& app)
{
    std::vector<const CLI::App*> apps{&app};
    for (const CommandInfo& info : kCommands)
        apps.push_back(app.get_subcommand(info.name));
    std::vector<std::string> names;
    for (const CLI::App* each : apps)
        for (const CLI::Option* option : each->get_options())
        {
            for (const std::string& name : option->get_lnames())
                names.push_back("--" + name);
            for (const std::string& name : option->get_snames())
                names.push_back("-" + name);
        }
    return names;
}

// What is wrong with a line the parser did not take whole, named in the order the program
// checks: a value missing at the end, words that no command takes (unknown options, anything
// after the FILE), the command, its FILE, then an option the command does not take. Empty
// when none of these is the fault.
std::string Misplaced(const CLI::App& app, const std::vector<std::string>& words, const SortedWords& sorted,
                      const CommandInfo* command)
{
    if (sorted.unfilled != nullptr)
        return CLI::ArgumentMismatch::TypedAtLeast(sorted.unfilled->get_name(), 1,
                                                   sorted.unfilled->get_type_name())
            .what();
    if (!sorted.unknown.empty())
    {
        // Named as given, value and all cut off: "--port=5" is the option --port.
        const std::string& word = words[sorted.unknown.front()];
        const std::string option = word.substr(0, word.find('='));
        return "unknown option " + option + DidYouMean(option, OptionNames(app), "");
    }
    std::vector<size_t> surplus = sorted.unknown;
    if (sorted.positionals.size() > 2)
        surplus.insert(surplus.end(), sorted.positionals.begin() + 2, sorted.positionals.end());
    if (!surplus.empty())
    {
        std::sort(surplus.begin(), surplus.end());
        std::vector<std::string> extras;
        for (const size_t index : surplus)
            extras.push_back(words[index]);
        return CLI::ExtrasError(extras).what();
    }
    const size_t at = sorted.positionals.empty() ? words.size() : sorted.positionals.front();
    if (command == nullptr)
        return NoCommand(words, at);
    const bool hasFile = sorted.positionals.size() > 1;
    if (CommandNeedsFile(command->command) && !hasFile)
        return NeedsFile(*command);
    if (!CommandNeedsFile(command->command) && hasFile)
        return "'" + std::string(command->name) + "' takes no FILE (got '" + words[sorted.positionals[1]] +
               "')";
    for (const Refusal& refusal : kRefusals)
        for (const std::string& option : sorted.options)
            if (Refuses(refusal, command->command, option))
                return RefusalText(refusal, *command);
    return {};
}

// ---- Checks across options ---------------------------------------------------------------

bool Given(const CLI::App& command, const std::string& name)
{
    const CLI::Option* option = command.get_option_no_throw(name);
    return option != nullptr && option->count() > 0;
}

bool AnyEmpty(const std::vector<std::string>& texts)
{
    return std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return text.empty(); });
}

std::string CheckLinks(const CLI::App& command, const LinkWords& words)
{
    if (AnyEmpty(words.udpTargets))
        return "--udp needs a HOST";
    if (Given(command, "--usb-all") && (Given(command, "--usb-path") || Given(command, "--usb-serial")))
        return "--usb-all takes every device with the ids; leave out --usb-path and --usb-serial";
    if (Given(command, "--baud") && !Given(command, "--serial"))
        return "--baud applies to the serial link only (--serial DEVICE)";
    if (Given(command, "--baud") && CSerialLink::BaudIndex(words.baud) < 0)
        return "--baud " + std::to_string(words.baud) + " is not one of 9600, 19200, 38400, 57600, 115200";
    if (AnyEmpty(words.serialDevices))
        return "--serial needs a DEVICE";
    if (AnyEmpty(words.usbPaths))
        return "--usb-path needs a PATH";
    if (AnyEmpty(words.usbSerials))
        return "--usb-serial needs a SERIAL";
    return {};
}

std::string CheckProduction(const CLI::App& command, const FlashOptions& options)
{
    const bool station = Given(command, "--station");
    // An unset variable in a line's script must not cost every record.
    if (Given(command, "--record") && options.recordPath.empty())
        return "--record needs a FILE";
    if (Given(command, "--count") && !station)
        return "--count applies to --station only";
    if (Given(command, "--count") && options.count == 0)
        return "--count 0 counts no board: give 1 or more, or leave it out to run until interrupted";
    if (Given(command, "--gone-after") && !station)
        return "--gone-after applies to --station only";
    if (Given(command, "--gone-after") &&
        !(options.goneAfterSeconds >= 0.5 && options.goneAfterSeconds <= 3600))
        return "--gone-after takes 0.5 to 3600 seconds";
    if (Given(command, "--retries") && options.retries > 100)
        return "--retries " + std::to_string(options.retries) + " is more than 100";
    if (Given(command, "--attempts") && (options.attempts < 1 || options.attempts > 100))
        return "--attempts " + std::to_string(options.attempts) + " is not from 1 to 100";
    return {};
}

std::string ReadWait(const CLI::App& command, const std::string& text, FlashOptions& options)
{
    options.wait = Given(command, "--wait");
    if (!options.wait || text == "forever")
        return {};
    char* end = nullptr;
    options.waitSeconds = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(options.waitSeconds > 0) || options.waitSeconds > 1e6)
        return "--wait '" + text + "' is not a number of seconds";
    return {};
}

// ---- Boards ------------------------------------------------------------------------------

// Where a board's link leads, so that two names of one link compare equal: the UDP address as
// resolved, the serial device with its symbolic links followed, the USB path.
std::string LinkIdentity(const BoardLink& board)
{
    switch (board.kind)
    {
    case LINK_UDP:
    {
        uint32_t address = 0;
        std::string unresolved; // said by the run that tries it
        std::string host = board.udpHost;
        if (ResolveIpv4(board.udpHost, address, unresolved))
            host = Ipv4Text(address);
        else
            std::transform(host.begin(), host.end(), host.begin(),
                           [](unsigned char c) { return std::tolower(c); });
        return "udp " + host + ":" + std::to_string(board.udpPort);
    }
    case LINK_SERIAL:
    {
        return "serial " + CanonicalPath(board.serialDevice);
    }
    case LINK_USB_HID:
    default:
        return board.usbSerial.empty() ? "usb " + board.usbPath : "usb serial " + board.usbSerial;
    }
}

// Two engines on one link would erase and program one device at once: each board once.
std::string SameLinkTwice(const std::vector<BoardLink>& boards)
{
    if (boards.size() < 2)
        return {};
    std::vector<std::string> identities;
    for (const BoardLink& board : boards)
        identities.push_back(LinkIdentity(board));
    for (size_t i = 0; i < boards.size(); ++i)
        for (size_t j = i + 1; j < boards.size(); ++j)
        {
            if (identities[i] != identities[j])
                continue;
            const std::string first = boards[i].Description();
            const std::string second = boards[j].Description();
            return (first == second ? first + " is given twice"
                                    : first + " and " + second + " are the same link") +
                   ": name each board once";
        }
    return {};
}

// The boards the link options name, in the order USB, serial, UDP; one USB board when none is
// named (and --usb-all does not stand for them). `error` keeps an earlier error; a UDP target's
// is said only when there is none.
std::vector<BoardLink> BuildBoards(const CLI::App& command, const LinkWords& words,
                                   const FlashOptions& options, std::string& error)
{
    std::vector<BoardLink> boards;
    const auto usbBoard = [&](const std::string& path, const std::string& serial)
    {
        BoardLink board;
        board.vendorId = options.vendorId;
        board.productId = options.productId;
        board.usbPath = path;
        board.usbSerial = serial;
        boards.push_back(board);
    };
    for (const std::string& path : words.usbPaths)
        usbBoard(path, {});
    for (const std::string& serial : words.usbSerials)
        usbBoard({}, serial);
    if (Given(command, "--usb") && !Given(command, "--usb-path") && !Given(command, "--usb-serial") &&
        !Given(command, "--usb-all"))
        usbBoard({}, {});
    for (const std::string& device : words.serialDevices)
    {
        BoardLink board;
        board.kind = LINK_SERIAL;
        board.serialDevice = device;
        board.baud = words.baud;
        boards.push_back(board);
    }
    for (const std::string& text : words.udpTargets)
    {
        if (!error.empty())
            break;
        BoardLink board;
        board.kind = LINK_UDP;
        ParseUdpTarget(text, board.udpHost, board.udpPort, error);
        boards.push_back(board);
    }
    if (boards.empty() && !options.usbAll)
        usbBoard({}, {});
    if (error.empty())
        error = SameLinkTwice(boards);
    return boards;
}

// ---- The whole line ----------------------------------------------------------------------

// The words as given, with one reading made plain for the parser: --wait takes a number of
// seconds only when one follows; otherwise the word after it is the command, and the wait has
// no end.
std::vector<std::string> Words(int argc, const char* const* argv, bool& wantsJson)
{
    std::vector<std::string> words(argv, argv + argc);
    for (size_t i = 1; i < words.size(); ++i)
    {
        if (words[i] == "--json")
            wantsJson = true;
        if (words[i] == "--wait")
        {
            char* end = nullptr;
            const bool number = i + 1 < words.size() && !words[i + 1].empty() &&
                                (std::strtod(words[i + 1].c_str(), &end), *end == '\0');
            if (!number)
                words[i] = "--wait=forever";
        }
    }
    return words;
}

void PrintUsageError(const std::string& message, bool json)
{
    std::fprintf(stderr, "tovik-flash: %s (see --help)\n", message.c_str());
    std::fflush(stderr);
    if (json)
    {
        CJsonLine result("result");
        result.Text("status", OutcomeName(FlashOutcome::BadInput))
            .Number("exit", EXIT_BAD_INPUT)
            .Text("message", message);
        std::printf("%s\n", result.Str().c_str());
        std::fflush(stdout);
    }
}

// The checks after a parse that took every word, in order; empty when all pass.
std::string Check(const CLI::App& command, const CommandInfo& info, LinkWords& words, FlashOptions& options)
{
    if (CommandNeedsFile(info.command) && options.hexFile.empty())
        return NeedsFile(info);
    std::string error = CheckLinks(command, words);
    if (error.empty())
        error = CheckProduction(command, options);
    if (error.empty() && Given(command, "--usb"))
        ParseUsbIds(words.usb, options.vendorId, options.productId, error);
    if (error.empty())
        error = ReadWait(command, words.wait, options);
    options.boards = BuildBoards(command, words, options, error);
    return error;
}
} // namespace

ParseResult ParseFlashOptions(int argc, const char* const* argv, FlashOptions& options)
{
    bool wantsJson = false;
    const std::vector<std::string> words = Words(argc, argv, wantsJson);

    CLI::App app{"", "tovik-flash"};
    LinkWords linkWords;
    DeclareCommands(app, options, linkWords);
    // The command is the first word that is no option or option value, wherever the options
    // stand; the parser takes a command's options after its name, so the name goes first.
    const SortedWords sorted = SortWords(app, words);
    const CommandInfo* command =
        sorted.positionals.empty() ? nullptr : FindCommand(words[sorted.positionals[0]]);
    std::vector<std::string> backwards(words.rbegin(), words.rend() - 1);
    if (command != nullptr)
    {
        options.command = command->command;
        options.commandName = command->name;
        backwards.erase(backwards.end() - static_cast<std::ptrdiff_t>(sorted.positionals[0]));
        backwards.push_back(command->name);
    }

    std::string error;
    bool refused = command == nullptr;
    try
    {
        app.parse(backwards);
    }
    catch (const CLI::ParseError& e)
    {
        if (dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr)
        {
            std::cout << HelpText();
            return {false, EXIT_OK};
        }
        if (e.get_exit_code() == 0)
            return {false, app.exit(e)}; // --version
        error = OptionTwice(e.what());
        refused = refused || dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
    }
    if (refused)
    {
        const std::string misplaced = Misplaced(app, words, sorted, command);
        if (!misplaced.empty())
            error = misplaced;
    }
    if (error.empty() && command != nullptr)
        error = Check(*app.get_subcommand(command->name), *command, linkWords, options);
    if (!error.empty())
    {
        PrintUsageError(error, wantsJson);
        return {false, EXIT_BAD_INPUT};
    }
    return {true, EXIT_OK};
}

OptionTable FlashOptionTable()
{
    CLI::App app;
    FlashOptions options;
    LinkWords words;
    DeclareCommands(app, options, words);

    OptionTable table;
    auto entryOf = [&](const CLI::Option& option) -> OptionEntry&
    {
        std::vector<std::string> names;
        for (const std::string& name : option.get_snames())
            names.push_back("-" + name);
        for (const std::string& name : option.get_lnames())
            names.push_back("--" + name);
        for (OptionEntry& entry : table.options)
            if (entry.names == names)
                return entry;
        OptionEntry& entry = table.options.emplace_back();
        entry.names = names;
        if (option.get_items_expected_max() > 0)
        {
            entry.value = option.get_type_name();
            entry.valueOptional = option.get_expected_min() == 0;
        }
        entry.repeats = option.get_expected_max() > 1;
        if (entry.names.back() == "--baud")
            for (int i = 0; i < SERIAL_BAUD_COUNT; ++i)
                entry.choices.push_back(std::to_string(CSerialLink::BaudRate(i)));
        entry.help = option.get_description();
        return entry;
    };
    for (const CLI::Option* option : app.get_options())
        entryOf(*option); // --help and --version, taken with every command
    for (const CommandInfo& info : kCommands)
    {
        table.commands.push_back({info.name, info.help, CommandNeedsFile(info.command)});
        for (const CLI::Option* option : app.get_subcommand(info.name)->get_options())
            if (option->nonpositional())
                entryOf(*option).commands.emplace_back(info.name);
    }
    for (OptionEntry& entry : table.options)
        if (entry.commands.empty())
            for (const CommandInfo& info : kCommands)
                entry.commands.emplace_back(info.name);
    return table;
}
