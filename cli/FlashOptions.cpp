// The boards and values of tovik-flash's options; the command line itself is read in
// FlashCommandLine.cpp.
#include "cli/FlashOptions.h"
#include "links/Ipv4Address.h"
#include <cstdio>
#include <cstdlib>

namespace
{
// Takes text by value because the prefix is cut off in place; the untouched copy is what error
// messages quote. value is written only on success.
bool ParseHexId(std::string text, uint16_t& value, const char* what, std::string& error)
{
    const std::string original = text;
    // A bare "0x" is too short to be stripped, so its 'x' fails the digit check below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.erase(0, 2);
    // The digit check rejects the signs and blanks that strtoul would accept. Eight digits fit in
    // 32 bits, so the conversion cannot overflow: "12345" gets through here and is then refused by
    // the range check.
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

} // namespace

bool CommandNeedsFile(FlashCommand command)
{
    return command == FlashCommand::Info || command == FlashCommand::Program ||
           command == FlashCommand::Verify || command == FlashCommand::Flash;
}

// Not the opposite of CommandNeedsFile: Program, Verify and Flash need both, Info only the file,
// List neither.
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
        if (!usbSerial.empty())
            return "usb " + usbSerial;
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
        return std::string("USB ") + ids + (usbPath.empty() ? "" : " at " + usbPath) +
               (usbSerial.empty() ? "" : " with serial number " + usbSerial);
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
        // Without a path the ids are all that identifies the board, so the description stands in.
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
    // The VID is parsed first and a bad one stops there. If only the PID is bad, vendorId has
    // already been overwritten. A second colon ends up in the PID part and fails its digit check.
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
    // A dotted quad is judged here, before any link opens; names once they are looked up.
    uint32_t literal = 0;
    std::string unresolved;
    if (host.find_first_not_of("0123456789.") == std::string::npos &&
        LookUpIpv4(host, literal, unresolved) == Ipv4Lookup::Found && !NotOneHost(literal).empty())
    {
        error = "--udp '" + text + "': " + NotOneHost(literal) + " names no one board";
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
        if (NotOneHost(address).empty())
            return true;
        error = "host '" + host + "' is " + NotOneHost(address) + ", which names no one board";
        return false;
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
