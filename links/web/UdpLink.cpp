#include "links/UdpLink.h"

#include "common/LogTexts.h"

#include <cerrno>

// A page cannot send UDP: the page offers no Ethernet link, and one made anyway does not open.
CUdpLink::CUdpLink(const LinkSettings& settings) : m_settings(settings) {}

CUdpLink::~CUdpLink() = default;

bool CUdpLink::Open()
{
    return OpenFailed(ENOSYS, LogText::SocketCreationFailed, LogText::SocketErrorCaption);
}

bool CUdpLink::Close()
{
    return false;
}

bool CUdpLink::Write(const uint8_t*, int32_t)
{
    return false;
}

uint16_t CUdpLink::Read(uint8_t*, int32_t, int)
{
    return 0;
}

uint16_t CUdpLink::Receive(uint8_t*, int32_t, int)
{
    return 0;
}

void CUdpLink::TakeRefusal() {}

LinkWaitHandle CUdpLink::WaitHandle() const
{
    return NO_WAIT_HANDLE;
}
