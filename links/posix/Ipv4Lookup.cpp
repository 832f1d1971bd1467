/*
 * Asks the resolver for IPv4 first, and only when that fails for IPv6, to tell a name without IPv4
 * from one not found.
 */
#include "links/Ipv4Address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

Ipv4Lookup LookUpIpv4(const std::string& host, uint32_t& address, std::string& reason)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    // One socket type keeps an address from being listed once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status == 0 && found != nullptr)
    {
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        return Ipv4Lookup::Found;
    }
    reason = gai_strerror(status);
    hints.ai_family = AF_INET6;
    addrinfo* six = nullptr;
    // This status is dropped: reason keeps the first lookup's words.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &six) == 0 && six != nullptr)
    {
        freeaddrinfo(six);
        return Ipv4Lookup::OnlyIpv6;
    }
    return Ipv4Lookup::NotFound;
}
