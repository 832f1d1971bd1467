#include "cli/FlashOptions.h"
#include "cli/FlashOutput.h"
#include "common/Version.h"
#include "links/SerialLink.h"
#include <CLI/CLI.hpp>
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
              "Exit status: 0 success, 1 no answer / verification failed / device removed,\n"
              "2 bad usage or input, 3 link not opened, 130 interrupted.";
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

void PrintUsageError(const std::string& message, bool json)
{
    std::fprintf(stderr, "tovik-flash: %s (see --help)\n", message.c_str());
    std::fflush(stderr);
    if (json)
    {
        CJsonLine result("result");
        result.Text("status", "usage").Number("exit", EXIT_BAD_INPUT).Text("message", message);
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

ParseResult ParseFlashOptions(int argc, const char* const* argv, FlashOptions& options)
{
    bool wantsJson = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0)
            wantsJson = true;

    CLI::App app{"Tovik Firmware Loader: puts application firmware from an Intel HEX file into the "
                 "device's resident bootloader over USB HID, a serial port or UDP.",
                 "tovik-flash"};
    app.set_version_flag("--version", std::string("tovik-flash ") + TOVIK_VERSION);
    app.footer(CommandFooter());
    auto formatter = std::make_shared<CFlashFormatter>();
    formatter->column_width(30);
    app.formatter(formatter);

    std::string usbText;
    std::string udpText;
    auto* usb = app.add_option("--usb", usbText,
                               "USB HID link to the device with these ids, hexadecimal (the default link)")
                    ->type_name("VID:PID")
                    ->default_str("0x4D8:0xF7A8")
                    ->group("Link (one of)");
    auto* usbPath = app.add_option("--usb-path", options.usbPath, "use only this USB device (see list)")
                        ->type_name("PATH")
                        ->group("Link (one of)");
    auto* serial =
        app.add_option("--serial", options.serialDevice, "serial link on this device, e.g. /dev/ttyACM0")
            ->type_name("DEVICE")
            ->group("Link (one of)");
    auto* baud = app.add_option("--baud", options.baud, "serial speed: 9600, 19200, 38400, 57600 or 115200")
                     ->type_name("RATE")
                     ->default_str("115200")
                     ->group("Link (one of)");
    auto* udp = app.add_option("--udp", udpText, "UDP link to this host (name or dotted address), port 6234")
                    ->type_name("HOST[:PORT]")
                    ->group("Link (one of)");

    app.add_flag("--quiet", options.quiet, "print only errors");
    app.add_flag("--trace", options.trace,
                 "every frame sent (>) and received (<), as hex, on standard error");
    app.add_flag("--json", options.json, "one JSON object a line on standard output");
    app.add_flag("--run-anyway", options.runAnyway,
                 "flash: start the application even after a failed verification");
    auto* force =
        app.add_flag("--force", options.force,
                     "program, verify or flash a file whose record checksums are wrong (still reported)");
    auto* noVerify =
        app.add_flag("--no-verify", options.noVerify, "program: do not verify what was programmed");

    app.add_option("command", options.commandName, "what to do (see Commands below)")->type_name("COMMAND");
    app.add_option("file", options.hexFile, "Intel HEX file, for info, program, verify and flash")
        ->type_name("FILE");

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        if (e.get_exit_code() == 0)
            return {false, app.exit(e)}; // --help, --version
        PrintUsageError(e.what(), wantsJson);
        return {false, EXIT_BAD_INPUT};
    }

    std::string error;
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
    else if ((usb->count() > 0) + (serial->count() > 0) + (udp->count() > 0) > 1)
        error = "choose one link: --usb, --serial or --udp";
    else if (usbPath->count() > 0 && (serial->count() > 0 || udp->count() > 0))
        error = "--usb-path applies to the USB link only";
    else if (baud->count() > 0 && serial->count() == 0)
        error = "--baud applies to the serial link only (--serial DEVICE)";
    else if (baud->count() > 0 && CSerialLink::BaudIndex(options.baud) < 0)
        error = "--baud " + std::to_string(options.baud) + " is not one of 9600, 19200, 38400, 57600, 115200";
    else if (force->count() > 0 && options.command != FlashCommand::Program &&
             options.command != FlashCommand::Verify && options.command != FlashCommand::Flash)
        error = "--force applies to program, verify and flash only";
    else if (noVerify->count() > 0 && options.command != FlashCommand::Program)
        error = "--no-verify applies to program only (flash always verifies)";
    else if (serial->count() > 0 && options.serialDevice.empty())
        error = "--serial needs a DEVICE";
    if (error.empty() && usb->count() > 0)
        ParseUsbIds(usbText, options.vendorId, options.productId, error);
    if (error.empty() && udp->count() > 0)
        ParseUdpTarget(udpText, options.udpHost, options.udpPort, error);
    if (!error.empty())
    {
        PrintUsageError(error, wantsJson);
        return {false, EXIT_BAD_INPUT};
    }

    if (serial->count() > 0)
        options.link = LINK_SERIAL;
    else if (udp->count() > 0)
        options.link = LINK_UDP;
    else
        options.link = LINK_USB_HID;
    return {true, EXIT_OK};
}
