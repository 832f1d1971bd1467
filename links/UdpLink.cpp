#include "links/UdpLink.h"

#include "common/OperatorMessage.h"
#include "links/Ipv4Address.h"

// What the link says of itself is the same on every system; the sockets are in the platform's folder.
std::string CUdpLink::Name() const
{
    return Ipv4Text(m_settings.ipAddress) + ":" + std::to_string(m_settings.udpPort);
}

int CUdpLink::ReadWaitMs() const
{
    return UDP_READ_TIMEOUT_MS;
}

bool CUdpLink::OpenFailed(int error, const char* text, const char* caption)
{
    m_lastErrno = error;
    Close();
    m_openFailure = text;
    ShowOperatorMessage(m_openFailure, caption, MessageIcon::Error);
    return false;
}
