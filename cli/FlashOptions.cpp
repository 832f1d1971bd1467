#include "cli/FlashOptions.h"
#include "cli/FileSystem.h"
#include "cli/FlashOutput.h"
#include "common/Version.h"
#include "links/Ipv4Address.h"
#include "links/SerialLink.h"
#include "protocol/FlashSequence.h"
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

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
              "not opened, 130 interrupted (SIGINT, SIGTERM, SIGHUP).";
    return footer;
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

class CFlashFormatter : public CLI::Formatter
{
public:
    std::string make_usage(const CLI::App*, std::string name) const override
    {
        return "Usage: " + name + " [LINK] [OPTIONS] COMMAND [FILE]\n";
    }
};

bool ParseHexId(std::string text, uint16_t& value, const char* what, std::string& error)
{
    const std::string original = text;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.erase(0, 2);
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    {
        error = std::string(what) + " '" + original + "' is not a hexadecimal number";
        return false;
    }
    const unsigned long number = std::strtoul(text.c_str(), nullptr, 16);
    if (number > 0xFFFF)
    {
        error = std::string(what) + " '" + original + "' is out of range (at most 0xFFFF)";
        return false;
    }
    value = static_cast<uint16_t>(number);
    return true;
}

// CLI11's words for an option given twice, in ours.
std::string OwnWords(const std::string& message)
{
    const std::string twice = ": At Most 1 required but received";
    const size_t at = message.find(twice);
    if (at == std::string::npos)
        return message;
    const std::string option = message.substr(0, at);
    std::string text = option + " may be given only once";
    if (option == "--usb")
        text += " (for several USB boards: --usb-path for each, or --usb-all)";
    return text;
}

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
        return "usb " + board.usbPath;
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
} // namespace

bool CommandNeedsFile(FlashCommand command)
{
    return command == FlashCommand::Info || command == FlashCommand::Program ||
           command == FlashCommand::Verify || command == FlashCommand::Flash;
}

bool CommandNeedsDevice(FlashCommand command)
{
    return command != FlashCommand::List && command != FlashCommand::Info;
}

std::string BoardLink::Label() const
{
    switch (kind)
    {
    case LINK_SERIAL:
    {
        const size_t slash = serialDevice.rfind('/');
        return slash == std::string::npos ? serialDevice : serialDevice.substr(slash + 1);
    }
    case LINK_UDP:
        return Address();
    case LINK_USB_HID:
    default:
        if (!usbPath.empty())
        {
            const size_t slash = usbPath.rfind('/');
            return slash == std::string::npos ? usbPath : usbPath.substr(slash + 1);
        }
        return "usb " + Description().substr(4);
    }
}

std::string BoardLink::Description() const
{
    char ids[32];
    switch (kind)
    {
    case LINK_SERIAL:
        return serialDevice;
    case LINK_UDP:
        return "UDP " + udpHost + ":" + std::to_string(udpPort);
    case LINK_USB_HID:
    default:
        std::snprintf(ids, sizeof ids, "0x%X:0x%X", vendorId, productId);
        return std::string("USB ") + ids + (usbPath.empty() ? "" : " at " + usbPath);
    }
}

std::string BoardLink::Address() const
{
    switch (kind)
    {
    case LINK_SERIAL:
        return serialDevice;
    case LINK_UDP:
        return udpHost + ":" + std::to_string(udpPort);
    case LINK_USB_HID:
    default:
        return usbPath.empty() ? Description() : usbPath;
    }
}

bool ParseUsbIds(const std::string& text, uint16_t& vendorId, uint16_t& productId, std::string& error)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
    {
        error = "--usb '" + text + "' must be VID:PID";
        return false;
    }
    return ParseHexId(text.substr(0, colon), vendorId, "VID", error) &&
           ParseHexId(text.substr(colon + 1), productId, "PID", error);
}

bool ParseUdpTarget(const std::string& text, std::string& host, uint16_t& port, std::string& error)
{
    // "::1", "[::1]:6234", "fe80::1": a second colon or a bracket is an IPv6 address.
    if (text.find('[') != std::string::npos || text.find(':') != text.rfind(':'))
    {
        error = "--udp '" + text + "': " + kIpv4Only;
        return false;
    }
    const size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    if (host.empty())
    {
        error = "--udp '" + text + "' has no host";
        return false;
    }
    if (colon == std::string::npos)
        return true;
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoul(digits.c_str(), nullptr, 10) == 0 || std::strtoul(digits.c_str(), nullptr, 10) > 65535)
    {
        error = "--udp port '" + digits + "' is not a number from 1 to 65535";
        return false;
    }
    port = static_cast<uint16_t>(std::strtoul(digits.c_str(), nullptr, 10));
    return true;
}

bool ResolveIpv4(const std::string& host, uint32_t& address, std::string& error)
{
    std::string reason;
    switch (LookUpIpv4(host, address, reason))
    {
    case Ipv4Lookup::Found:
        return true;
    case Ipv4Lookup::OnlyIpv6:
        // Say what would work instead.
        error = "host '" + host + "' has only IPv6 addresses: " + kIpv4Only;
        return false;
    case Ipv4Lookup::NotFound:
    default:
        error = "cannot resolve host '" + host + "': " + reason;
        return false;
    }
}

ParseResult ParseFlashOptions(int argc, const char* const* argv, FlashOptions& options)
{
    bool wantsJson = false;
    // --wait takes a number of seconds only when one follows; otherwise the word after it is
    // the command, and the wait has no end.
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
    std::vector<const char*> args;
    for (const std::string& word : words)
        args.push_back(word.c_str());

    CLI::App app{"Tovik Firmware Loader: puts application firmware from an Intel HEX file into the "
                 "device's resident bootloader over USB HID, a serial port or UDP.",
                 "tovik-flash"};
    // Options are the same words on every system: a word starting with "/" is a path on
    // Windows too, never "/option".
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("tovik-flash ") + TOVIK_VERSION);
    app.footer(CommandFooter());
    auto formatter = std::make_shared<CFlashFormatter>();
    formatter->column_width(30);
    app.formatter(formatter);

    const std::string kLinks = "Links (each may be given more than once, and mixed)";
    std::string usbText;
    std::vector<std::string> usbPaths;
    std::vector<std::string> serialDevices;
    std::vector<std::string> udpTexts;
    std::string waitText;
    auto* usb = app.add_option("--usb", usbText,
                               "USB HID link to the device with these ids, hexadecimal (the default link)")
                    ->type_name("VID:PID")
                    ->default_str("0x4D8:0xF7A8")
                    ->group(kLinks);
    // Each link option may name several boards, one at a time: "--serial A --serial B".
    const auto repeatable =
        [&](const char* name, std::vector<std::string>& values, const char* help, const char* type)
    { return app.add_option(name, values, help)->allow_extra_args(false)->type_name(type)->group(kLinks); };
    auto* usbPath = repeatable("--usb-path", usbPaths, "a USB board at this path (see list)", "PATH");
    auto* usbAll = app.add_flag("--usb-all", options.usbAll,
                                "every present USB HID device with the ids of --usb, each a board")
                       ->group(kLinks);
    auto* serial =
        repeatable("--serial", serialDevices, "a serial board on this device, e.g. /dev/ttyACM0", "DEVICE");
    uint32_t baudValue = DEFAULT_BAUD;
    auto* baud = app.add_option("--baud", baudValue,
                                "serial speed for every serial board: 9600, 19200, 38400, 57600 or 115200")
                     ->type_name("RATE")
                     ->default_str("115200")
                     ->group(kLinks);
    auto* udp = repeatable("--udp", udpTexts, "a UDP board at this host (name or dotted address), port 6234",
                           "HOST[:PORT]");

    auto* wait =
        app.add_option("--wait", waitText,
                       "wait for each board, at most SECONDS (none: until interrupted); --station waits "
                       "anyway, and with SECONDS ends a link that waited that long")
            ->type_name("[SECONDS]")
            ->expected(0, 1)
            ->group("Production");
    auto* station =
        app.add_flag("--station", options.station,
                     "flash: flash each board that appears on each link, one after another, until "
                     "interrupted or --count")
            ->group("Production");
    auto* count = app.add_option("--count", options.count,
                                 "station: start no board once N have finished (boards under way finish)")
                      ->type_name("N")
                      ->group("Production");
    auto* goneAfter =
        app.add_option("--gone-after", options.goneAfterSeconds,
                       "station: a UDP or serial board has left once its bootloader was silent this "
                       "long (default 3); a USB board, once unplugged")
            ->type_name("SECONDS")
            ->group("Production");
    auto* record = app.add_option("--record", options.recordPath,
                                  "append one JSON line per board to FILE when its flash ends")
                       ->type_name("FILE")
                       ->group("Production");
    auto* attempts = app.add_option("--attempts", options.attempts,
                                    "attempts of erase, program and verify (1 to 100; default 3)")
                         ->type_name("N")
                         ->group("Production");
    auto* retries = app.add_option("--retries", options.retries,
                                   "flash: repeat erase-program-verify up to N more times after a failure")
                        ->type_name("N")
                        ->group("Production");

    app.add_flag("--quiet", options.quiet, "print only errors");
    auto* trace = app.add_flag("--trace", options.trace,
                               "every frame sent (>) and received (<), as hex, on standard error");
    app.add_flag("--json", options.json, "one JSON object a line on standard output");
    auto* runAnyway = app.add_flag("--run-anyway", options.runAnyway,
                                   "flash: start the application even after a failed verification");
    auto* force =
        app.add_flag("--force", options.force,
                     "program, verify or flash a file with wrong record checksums or data outside the flash "
                     "window (still reported; that data is not verified)");
    auto* noVerify =
        app.add_flag("--no-verify", options.noVerify, "program: do not verify what was programmed");

    app.add_option("command", options.commandName, "what to do (see Commands below)")->type_name("COMMAND");
    app.add_option("file", options.hexFile, "Intel HEX file, for info, program, verify and flash")
        ->type_name("FILE");

    try
    {
        app.parse(static_cast<int>(args.size()), args.data());
    }
    catch (const CLI::ParseError& e)
    {
        if (e.get_exit_code() == 0)
            return {false, app.exit(e)}; // --help, --version
        PrintUsageError(OwnWords(e.what()), wantsJson);
        return {false, EXIT_BAD_INPUT};
    }

    std::string error;
    // --usb alone still means something to list: the ids it marks.
    const size_t linkOptionsButUsb =
        usbPath->count() + usbAll->count() + serial->count() + baud->count() + udp->count();
    bool found = false;
    for (const auto& info : kCommands)
        if (options.commandName == info.name)
        {
            options.command = info.command;
            found = true;
        }
    if (options.commandName.empty())
        error = "a COMMAND is required: " + CommandNames();
    else if (!found)
        error = "unknown command '" + options.commandName + "' (commands: " + CommandNames() + ")";
    else if (CommandNeedsFile(options.command) && options.hexFile.empty())
        error = "'" + options.commandName + "' needs a hex FILE";
    else if (!CommandNeedsFile(options.command) && !options.hexFile.empty())
        error = "'" + options.commandName + "' takes no FILE (got '" + options.hexFile + "')";
    else if (runAnyway->count() > 0 && options.command != FlashCommand::Flash)
        error = "--run-anyway applies to flash only (it starts the application after a failed verification)";
    else if (trace->count() > 0 && !CommandNeedsDevice(options.command))
        error = "--trace shows the frames of a device command; '" + options.commandName + "' sends none";
    else if (options.command == FlashCommand::Info && usb->count() + linkOptionsButUsb > 0)
        error = "info reads only the FILE; leave out the link options";
    else if (options.command == FlashCommand::List && linkOptionsButUsb > 0)
        error = "list shows every USB HID device and serial port; of the link options only --usb (the ids "
                "to mark) applies";
    else if (force->count() > 0 && options.command != FlashCommand::Program &&
             options.command != FlashCommand::Verify && options.command != FlashCommand::Flash)
        error = "--force applies to program, verify and flash only";
    else if (noVerify->count() > 0 && options.command != FlashCommand::Program)
        error = "--no-verify applies to program only (flash always verifies)";
    else if (udp->count() > 0 &&
             std::any_of(udpTexts.begin(), udpTexts.end(), [](const auto& t) { return t.empty(); }))
        error = "--udp needs a HOST";
    else if (usbAll->count() > 0 && usbPath->count() > 0)
        error = "--usb-all takes every device with the ids; leave out --usb-path";
    else if (baud->count() > 0 && serial->count() == 0)
        error = "--baud applies to the serial link only (--serial DEVICE)";
    else if (baud->count() > 0 && CSerialLink::BaudIndex(baudValue) < 0)
        error = "--baud " + std::to_string(baudValue) + " is not one of 9600, 19200, 38400, 57600, 115200";
    else if (std::any_of(serialDevices.begin(), serialDevices.end(), [](const auto& d) { return d.empty(); }))
        error = "--serial needs a DEVICE";
    else if (!CommandNeedsDevice(options.command) && (wait->count() > 0 || station->count() > 0))
        error = "--wait and --station need a device command";
    else if (station->count() > 0 && options.command != FlashCommand::Flash)
        error = "--station flashes boards: use it with flash";
    else if (count->count() > 0 && station->count() == 0)
        error = "--count applies to --station only";
    else if (count->count() > 0 && options.count == 0)
        error = "--count 0 counts no board: give 1 or more, or leave it out to run until interrupted";
    else if (goneAfter->count() > 0 && station->count() == 0)
        error = "--gone-after applies to --station only";
    else if (goneAfter->count() > 0 && !(options.goneAfterSeconds >= 0.5 && options.goneAfterSeconds <= 3600))
        error = "--gone-after takes 0.5 to 3600 seconds";
    else if (retries->count() > 0 && options.command != FlashCommand::Flash)
        error = "--retries applies to flash only";
    else if (retries->count() > 0 && options.retries > 100)
        error = "--retries " + std::to_string(options.retries) + " is more than 100";
    else if (attempts->count() > 0 && (options.attempts < 1 || options.attempts > 100))
        error = "--attempts " + std::to_string(options.attempts) + " is not from 1 to 100";
    else if (attempts->count() > 0 && !CommandNeedsFile(options.command) &&
             options.command != FlashCommand::Erase)
        error = "--attempts applies to erase, program, verify and flash";
    else if (record->count() > 0 && options.command != FlashCommand::Flash &&
             options.command != FlashCommand::Program)
        error = "--record applies to flash and program";
    if (error.empty() && usb->count() > 0)
        ParseUsbIds(usbText, options.vendorId, options.productId, error);
    if (error.empty() && wait->count() > 0 && waitText != "forever")
    {
        char* end = nullptr;
        options.waitSeconds = std::strtod(waitText.c_str(), &end);
        if (*end != '\0' || !(options.waitSeconds > 0) || options.waitSeconds > 1e6)
            error = "--wait '" + waitText + "' is not a number of seconds";
    }
    options.wait = wait->count() > 0;

    std::vector<BoardLink> boards;
    const auto usbBoard = [&](const std::string& path)
    {
        BoardLink board;
        board.vendorId = options.vendorId;
        board.productId = options.productId;
        board.usbPath = path;
        boards.push_back(board);
    };
    for (const std::string& path : usbPaths)
        usbBoard(path);
    if (usb->count() > 0 && usbPath->count() == 0 && usbAll->count() == 0)
        usbBoard({});
    for (const std::string& device : serialDevices)
    {
        BoardLink board;
        board.kind = LINK_SERIAL;
        board.serialDevice = device;
        board.baud = baudValue;
        boards.push_back(board);
    }
    for (const std::string& text : udpTexts)
    {
        if (!error.empty())
            break;
        BoardLink board;
        board.kind = LINK_UDP;
        ParseUdpTarget(text, board.udpHost, board.udpPort, error);
        boards.push_back(board);
    }
    if (boards.empty() && usbAll->count() == 0)
        usbBoard({});
    if (error.empty())
        error = SameLinkTwice(boards);
    options.boards = std::move(boards);
    if (!error.empty())
    {
        PrintUsageError(error, wantsJson);
        return {false, EXIT_BAD_INPUT};
    }
    return {true, EXIT_OK};
}
