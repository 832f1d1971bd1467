#include "links/Ipv4Address.h"

// Before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/win32/WideText.h"
#include "links/win32/Winsock.h"

Ipv4Lookup LookUpIpv4(const std::string& host, uint32_t& address, std::string& reason)
{
    if (!WinsockStarted())
    {
        reason = "Winsock could not start";
        return Ipv4Lookup::NotFound;
    }
    // The wide call: a host name beyond ASCII is UTF-8 here, not the code page's bytes.
    const std::wstring name = WideFromUtf8(host);
    ADDRINFOW hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOW* found = nullptr;
    const int status = GetAddrInfoW(name.c_str(), nullptr, &hints, &found);
    if (status == 0 && found != nullptr)
    {
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        FreeAddrInfoW(found);
        return Ipv4Lookup::Found;
    }
    reason = Utf8FromWide(gai_strerrorW(status));
    hints.ai_family = AF_INET6;
    ADDRINFOW* six = nullptr;
    if (GetAddrInfoW(name.c_str(), nullptr, &hints, &six) == 0 && six != nullptr)
    {
        FreeAddrInfoW(six);
        return Ipv4Lookup::OnlyIpv6;
    }
    return Ipv4Lookup::NotFound;
}
