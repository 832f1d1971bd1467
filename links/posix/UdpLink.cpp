#include "links/UdpLink.h"

#include "common/LogTexts.h"
#include "common/OperatorMessage.h"
#include "links/Ipv4Address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/ip.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

int AsFd(intptr_t handle)
{
    return static_cast<int>(handle);
}

sockaddr_in Destination(const LinkSettings& settings)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(settings.udpPort);
    destination.sin_addr.s_addr = settings.ipAddress;
    return destination;
}

} // namespace

CUdpLink::CUdpLink(const LinkSettings& settings) : m_settings(settings) {}

CUdpLink::~CUdpLink()
{
    Close();
}

bool CUdpLink::Open()
{
    // A second Open would otherwise leak the old socket.
    Close();
    m_openFailure.clear();

    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket < 0)
    {
        m_socket = NO_SOCKET;
        return OpenFailed(errno, LogText::SocketCreationFailed, LogText::SocketErrorCaption);
    }

    timeval timeout{};
    timeout.tv_sec = 0;
    timeout.tv_usec = UDP_READ_TIMEOUT_MS * 1000;
    if (::setsockopt(AsFd(m_socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return OpenFailed(errno, LogText::ReceiveTimeoutFailed, "");

    // An unconnected socket hears of a closed port only with IP_RECVERR; without it the
    // operator could not be told why nothing answers. Not fatal: only the reason is lost.
    const int on = 1;
    ::setsockopt(AsFd(m_socket), IPPROTO_IP, IP_RECVERR, &on, sizeof on);

    m_lastErrno = 0;
    m_peerRefused.store(false, std::memory_order_relaxed);
    return true;
}

bool CUdpLink::Close()
{
    if (m_socket < 0)
        return false;
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    const bool closed = ::close(AsFd(m_socket)) == 0;
    m_socket = -1;
    return closed;
}

bool CUdpLink::Write(const uint8_t* data, int32_t length)
{
    if (m_socket < 0 || length < 0 || (data == nullptr && length > 0))
        return false;

    const sockaddr_in destination = Destination(m_settings);
    ssize_t sent;
    bool refusalTaken = false;
    for (;;)
    {
        sent = ::sendto(AsFd(m_socket), data, static_cast<size_t>(length), 0,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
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
        return false;
    }
    return sent == length;
}

uint16_t CUdpLink::Read(uint8_t* buffer, int32_t size, int waitMs)
{
    if (waitMs < 0)
        return Receive(buffer, size, 0); // the socket's own receive time-out
    if (waitMs > 0 && m_socket >= 0)
    {
        pollfd arrival{AsFd(m_socket), POLLIN, 0};
        ::poll(&arrival, 1, waitMs); // a signal only ends the wait early
    }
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
        received = ::recvfrom(AsFd(m_socket), buffer, static_cast<size_t>(size), flags | MSG_TRUNC,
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
        sender.sin_addr.s_addr != m_settings.ipAddress)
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
        if (::recvmsg(AsFd(m_socket), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
    }
}

LinkWaitHandle CUdpLink::WaitHandle() const
{
    return AsFd(m_socket);
}
