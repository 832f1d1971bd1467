#include "links/UdpLink.h"

#include "common/LogTexts.h"
#include "common/OperatorMessage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

constexpr int UDP_READ_TIMEOUT_MS = 10;

} // namespace

CUdpLink::~CUdpLink()
{
    Close();
}

int CUdpLink::Open(uint16_t udpPort, uint32_t ipAddress)
{
    // A second Open would otherwise leak the old socket.
    Close();

    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket < 0)
    {
        m_lastErrno = errno;
        m_socket = -1;
        ShowOperatorMessage(LogText::SocketCreationFailed, LogText::SocketErrorCaption, MessageIcon::Error);
        return 0;
    }

    timeval timeout{};
    timeout.tv_sec = 0;
    timeout.tv_usec = UDP_READ_TIMEOUT_MS * 1000;
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    {
        m_lastErrno = errno;
        Close();
        ShowOperatorMessage(LogText::ReceiveTimeoutFailed, "", MessageIcon::Error);
        return 0;
    }

    // An unconnected socket hears of a closed port only with IP_RECVERR; without it the
    // operator could not be told why nothing answers. Not fatal: only the reason is lost.
    const int on = 1;
    ::setsockopt(m_socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);

    m_destination = sockaddr_in{};
    m_destination.sin_family = AF_INET;
    m_destination.sin_port = htons(udpPort);
    m_destination.sin_addr.s_addr = ipAddress;
    m_lastErrno = 0;
    m_peerRefused.store(false, std::memory_order_relaxed);
    return 1;
}

void CUdpLink::Close()
{
    if (m_socket < 0)
        return;
    ::close(m_socket); // not retried on EINTR: the descriptor is gone either way on Linux
    m_socket = -1;
}

int CUdpLink::Write(const uint8_t* data, int32_t length)
{
    if (m_socket < 0 || length < 0 || (data == nullptr && length > 0))
        return -1;

    ssize_t sent;
    bool refusalTaken = false;
    for (;;)
    {
        sent = ::sendto(m_socket, data, static_cast<size_t>(length), 0,
                        reinterpret_cast<const sockaddr*>(&m_destination), sizeof m_destination);
        if (sent < 0 && errno == EINTR)
            continue;
        // The report is about an earlier datagram: note it and send this one all the same.
        if (sent < 0 && errno == ECONNREFUSED && !refusalTaken)
        {
            TakeRefusal();
            refusalTaken = true;
            continue;
        }
        break;
    }

    if (sent < 0)
    {
        m_lastErrno = errno;
        return -1;
    }
    return static_cast<int>(sent);
}

uint16_t CUdpLink::Read(uint8_t* buffer, int32_t size)
{
    return Receive(buffer, size, 0);
}

uint16_t CUdpLink::ReadNow(uint8_t* buffer, int32_t size)
{
    return Receive(buffer, size, MSG_DONTWAIT);
}

uint16_t CUdpLink::Receive(uint8_t* buffer, int32_t size, int flags)
{
    // A zero-size receive would still consume (and lose) a datagram.
    if (m_socket < 0 || buffer == nullptr || size <= 0)
        return 0;

    sockaddr_in sender{};
    socklen_t senderLength;
    ssize_t received;
    do
    {
        senderLength = sizeof sender;
        // MSG_TRUNC makes the kernel report the datagram's real length, so a cut one is seen.
        received = ::recvfrom(m_socket, buffer, static_cast<size_t>(size), flags | MSG_TRUNC,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
    } while (received < 0 && errno == EINTR);

    if (received < 0 && errno == ECONNREFUSED)
        TakeRefusal();
    if (received <= 0)
        return 0;
    if (received > size)
        return 0; // longer than asked: the rest is gone, so the whole datagram is dropped
    // Only the configured address may feed the decoder. Its port is not checked: a
    // bootloader's network stack may answer from a port other than the one it listens on.
    if (senderLength < sizeof sender || sender.sin_family != AF_INET ||
        sender.sin_addr.s_addr != m_destination.sin_addr.s_addr)
        return 0;
    m_peerRefused.store(false, std::memory_order_relaxed);
    return static_cast<uint16_t>(received);
}

void CUdpLink::TakeRefusal()
{
    m_peerRefused.store(true, std::memory_order_relaxed);
    // The error queue holds one entry per report; its payload is not needed.
    uint8_t discard[64];
    uint8_t control[512];
    for (int i = 0; i < 64; ++i)
    {
        iovec part{discard, sizeof discard};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(m_socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
    }
}
