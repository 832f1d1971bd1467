#pragma once
#include "links/LinkKind.h"
#include <cstdint>
#include <string>

// Exit statuses of tovik-flash; scripts rely on them.
enum FlashExit : int
{
    EXIT_OK = 0,
    EXIT_FAILED = 1,      // the device did not answer, verification failed, or the device went away
    EXIT_BAD_INPUT = 2,   // bad usage or unreadable / unusable input
    EXIT_LINK_FAILED = 3, // the link could not be opened
    EXIT_INTERRUPTED = 130,
};

enum class FlashCommand
{
    List,
    Info,
    Version,
    Erase,
    Program,
    Verify,
    Run,
    Flash,
};

constexpr uint16_t DEFAULT_VENDOR_ID = 0x4D8;
constexpr uint16_t DEFAULT_PRODUCT_ID = 0xF7A8;
constexpr uint16_t DEFAULT_UDP_PORT = 6234;
constexpr uint32_t DEFAULT_BAUD = 115200;

struct FlashOptions
{
    FlashCommand command = FlashCommand::Version;
    std::string commandName;
    std::string hexFile;

    LinkKind link = LINK_USB_HID;
    uint16_t vendorId = DEFAULT_VENDOR_ID;
    uint16_t productId = DEFAULT_PRODUCT_ID;
    std::string usbPath;
    std::string serialDevice;
    uint32_t baud = DEFAULT_BAUD;
    std::string udpHost;
    uint16_t udpPort = DEFAULT_UDP_PORT;

    bool quiet = false;
    bool trace = false;
    bool json = false;
    bool runAnyway = false;
    bool force = false;    // flash a file whose record checksums are wrong
    bool noVerify = false; // program: do not verify what was programmed
};

bool CommandNeedsFile(FlashCommand command);
bool CommandNeedsDevice(FlashCommand command);

// "VID:PID", each hexadecimal with an optional 0x, at most 0xFFFF. On failure `error` says why.
bool ParseUsbIds(const std::string& text, uint16_t& vendorId, uint16_t& productId, std::string& error);
// "HOST" or "HOST:PORT" (port 1..65535, decimal). The host is not resolved here.
bool ParseUdpTarget(const std::string& text, std::string& host, uint16_t& port, std::string& error);

struct ParseResult
{
    bool proceed = false; // false: stop with exitCode (help, version or a usage error was printed)
    int exitCode = EXIT_OK;
};

// Parses the command line into `options`. Prints --help / --version itself, and for a usage
// error one line on standard error (plus a JSON result line when --json was asked for).
ParseResult ParseFlashOptions(int argc, const char* const* argv, FlashOptions& options);
