#pragma once
#include "links/LinkKind.h"
#include <cstdint>
#include <string>
#include <vector>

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

// Why an IPv6 address or a host without an IPv4 address cannot be a UDP board.
inline constexpr const char* kIpv4Only =
    "the UDP link speaks IPv4; give an IPv4 address or a host name that has one";

// One board: the link it hangs on.
struct BoardLink
{
    LinkKind kind = LINK_USB_HID;
    uint16_t vendorId = DEFAULT_VENDOR_ID;
    uint16_t productId = DEFAULT_PRODUCT_ID;
    std::string usbPath;   // empty: the one present device with the ids (or with usbSerial)
    std::string usbSerial; // empty: any serial number
    std::string serialDevice;
    uint32_t baud = DEFAULT_BAUD;
    std::string udpHost;
    uint16_t udpPort = DEFAULT_UDP_PORT;

    // How output names the board: "ttyACM0", "127.0.0.1:6001", "hidraw3", "usb 0x4D8:0xF7A8".
    std::string Label() const;
    // What the operator waits for: "USB 0x4D8:0xF7A8", "/dev/ttyACM0", "UDP 127.0.0.1:6234".
    std::string Description() const;
    // Where the board is: its device path, or address and port ("127.0.0.1:6234").
    std::string Address() const;
};

struct FlashOptions
{
    FlashCommand command = FlashCommand::Version;
    std::string commandName;
    std::string hexFile;

    // Every board of the run, in the order USB, serial, UDP as given; one USB board by default.
    std::vector<BoardLink> boards;
    uint16_t vendorId = DEFAULT_VENDOR_ID; // the ids of --usb, also for --usb-all and list
    uint16_t productId = DEFAULT_PRODUCT_ID;
    bool usbAll = false; // every present USB HID device with the ids, each by its path

    // --wait: wait for each board to be there; negative: until interrupted. A station waits
    // for its boards without --wait; with it, every wait of the station is bounded too.
    bool wait = false;
    double waitSeconds = -1;
    bool station = false; // flash each board that appears, one after another
    // Station: no board starts once this many have finished; boards under way still finish
    // (0: until interrupted).
    unsigned count = 0;
    // Station: a UDP or serial board has left once its bootloader stayed silent this long (a
    // USB board, once it is no longer present).
    double goneAfterSeconds = 3;
    std::string recordPath; // one JSON line per board when its flash ends
    uint16_t attempts = 0;  // erase, program, verify attempts (0: the specified ones)
    unsigned retries = 0;   // further erase-program-verify passes after a failure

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
// The first IPv4 address of `host` (a name or a dotted address), in network byte order. On
// failure `error` says why.
bool ResolveIpv4(const std::string& host, uint32_t& address, std::string& error);

struct ParseResult
{
    bool proceed = false; // false: stop with exitCode (help, version or a usage error was printed)
    int exitCode = EXIT_OK;
};

// Parses the command line into `options`. Prints --help / --version itself, and for a usage
// error one line on standard error (plus a JSON result line when --json was asked for).
ParseResult ParseFlashOptions(int argc, const char* const* argv, FlashOptions& options);
