#include "links/Ipv4Address.h"

// A page resolves no host names: it sends no UDP.
Ipv4Lookup LookUpIpv4(const std::string&, uint32_t&, std::string& reason)
{
    reason = "a web page cannot look up host names";
    return Ipv4Lookup::NotFound;
}
