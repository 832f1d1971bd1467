#pragma once
#include <cstdint>
#include <string>

// IPv4 addresses as the links keep them: a uint32_t in network byte order, so its bytes in
// memory are the dotted quad's. The window, the command line and the links share these, and
// none of them needs the system's socket headers for it.
uint32_t Ipv4FromHostOrder(uint32_t hostOrder); // 0x7F000001 -> 127.0.0.1
std::string Ipv4Text(uint32_t address);         // "127.0.0.1"
// Why `address` cannot name one bootloader ("a broadcast address", "a multicast address", "the
// unspecified address"); empty when it can.
std::string NotOneHost(uint32_t address);

enum class Ipv4Lookup
{
    Found,
    NotFound, // `reason` says why, in the resolver's words
    OnlyIpv6, // the name has addresses, none of them IPv4
};
// The first IPv4 address of `host` (a name or a dotted quad) from the system's resolver.
Ipv4Lookup LookUpIpv4(const std::string& host, uint32_t& address, std::string& reason);
