#include "links/UdpLink.h"

#include "common/LogTexts.h"
#include "common/OperatorMessage.h"
#include "links/Ipv4Address.h"
#include "links/win32/Winsock.h"

// Before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <cerrno>
#include <cstring>
#include <mswsock.h>
#include <string>
#include <windows.h>

namespace
{

SOCKET AsSocket(intptr_t socket)
{
    return static_cast<SOCKET>(socket);
}

// The callers read the cause as an errno value, as on the other systems.
int ErrnoFor(int error)
{
    switch (error)
    {
    case WSAECONNRESET:
        return ECONNREFUSED;
    case WSAEACCES:
        return EACCES;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAEMFILE:
        return EMFILE;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAEAFNOSUPPORT:
        return EAFNOSUPPORT;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    default:
        return EIO;
    }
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

bool WinsockStarted()
{
    static const bool started = []
    {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

CUdpLink::CUdpLink(const LinkSettings& settings) : m_settings(settings) {}

CUdpLink::~CUdpLink()
{
    Close();
}

bool CUdpLink::Open()
{
    Close();
    m_openFailure.clear();

    const SOCKET socket = WinsockStarted() ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : INVALID_SOCKET;
    if (socket == INVALID_SOCKET)
        return OpenFailed(ErrnoFor(WSAGetLastError()), LogText::SocketCreationFailed,
                          LogText::SocketErrorCaption);
    m_socket = static_cast<intptr_t>(socket);

    // The event makes the socket non-blocking, so reads wait on the event, not on a receive
    // time-out; the time-out is still set so that a socket refusing it is refused here too.
    const DWORD timeoutMs = UDP_READ_TIMEOUT_MS;
    // Auto-reset: the wait that sees an arrival takes the signal, and every receive re-arms
    // FD_READ, which signals again while datagrams wait. A manual-reset event would cost a
    // reset call before every receive.
    const WSAEVENT event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
                   sizeof timeoutMs) != 0 ||
        event == nullptr || WSAEventSelect(socket, event, FD_READ) != 0)
    {
        const int error = ErrnoFor(WSAGetLastError());
        if (event != nullptr)
            CloseHandle(event);
        return OpenFailed(error, LogText::ReceiveTimeoutFailed, "");
    }
    m_event = event;

    // Windows reports a closed port (ICMP port unreachable) as WSAECONNRESET on the next
    // receive, which is how the operator learns why nothing answers; it is on by default and
    // asked for here so that it does not depend on that.
    BOOL report = TRUE;
    DWORD ignored = 0;
    WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);

    m_lastErrno = 0;
    m_peerRefused.store(false, std::memory_order_relaxed);
    return true;
}

bool CUdpLink::Close()
{
    if (m_socket == NO_SOCKET)
        return false;
    const bool closed = closesocket(AsSocket(m_socket)) == 0;
    m_socket = NO_SOCKET;
    if (m_event != NO_WAIT_HANDLE)
        CloseHandle(m_event);
    m_event = NO_WAIT_HANDLE;
    return closed;
}

LinkWaitHandle CUdpLink::WaitHandle() const
{
    return m_event;
}

bool CUdpLink::Write(const uint8_t* data, int32_t length)
{
    if (m_socket == NO_SOCKET || length < 0 || (data == nullptr && length > 0))
        return false;

    const sockaddr_in destination = Destination(m_settings);
    int sent;
    bool refusalTaken = false;
    for (;;)
    {
        sent = sendto(AsSocket(m_socket), reinterpret_cast<const char*>(data), length, 0,
                      reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        // The report is about an earlier datagram: note it and send this one all the same.
        if (sent == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET && !refusalTaken)
        {
            TakeRefusal();
            refusalTaken = true;
            continue;
        }
        break;
    }

    if (sent == SOCKET_ERROR)
    {
        m_lastErrno = ErrnoFor(WSAGetLastError());
        return false;
    }
    return sent == length;
}

uint16_t CUdpLink::Read(uint8_t* buffer, int32_t size, int waitMs)
{
    const int wait = waitMs < 0 ? UDP_READ_TIMEOUT_MS : waitMs;
    if (wait > 0 && m_event != NO_WAIT_HANDLE)
        WaitForSingleObject(m_event, DWORD(wait));
    return Receive(buffer, size, 0);
}

uint16_t CUdpLink::Receive(uint8_t* buffer, int32_t size, int flags)
{
    if (m_socket == NO_SOCKET || buffer == nullptr || size <= 0)
        return 0;

    sockaddr_in sender{};
    int senderLength = sizeof sender;
    const int received = recvfrom(AsSocket(m_socket), reinterpret_cast<char*>(buffer), size, flags,
                                  reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received == SOCKET_ERROR)
    {
        // WSAEMSGSIZE: longer than asked, the rest is gone, so the whole datagram is dropped.
        if (WSAGetLastError() == WSAECONNRESET)
            TakeRefusal();
        return 0;
    }
    if (received <= 0)
        return 0;
    // Only the configured address may feed the decoder. Its port is not checked: a
    // bootloader's network stack may answer from a port other than the one it listens on.
    if (senderLength < int(sizeof sender) || sender.sin_family != AF_INET ||
        sender.sin_addr.s_addr != m_settings.ipAddress)
        return 0;
    m_peerRefused.store(false, std::memory_order_relaxed);
    return static_cast<uint16_t>(received);
}

void CUdpLink::TakeRefusal()
{
    // Windows hands the report over with the failed call itself: nothing is left queued.
    m_peerRefused.store(true, std::memory_order_relaxed);
}
