#pragma once
#include <atomic>
#include <cstdint>
#include <netinet/in.h>

// Frames as UDP datagrams to one IPv4 peer; a read waits at most 10 ms.
class CUdpLink
{
public:
    CUdpLink() = default;
    ~CUdpLink();
    CUdpLink(const CUdpLink&) = delete;
    CUdpLink& operator=(const CUdpLink&) = delete;

    // udpPort in host order, ipAddress in network order. Returns 1 when open, else 0 after
    // telling the operator ("Socket creation failed!" / "Failed to set the receive time out!").
    int Open(uint16_t udpPort, uint32_t ipAddress);
    bool IsOpen() const { return m_socket >= 0; }
    void Close();
    // One datagram to the peer. Returns bytes sent, or -1.
    int Write(const uint8_t* data, int32_t length);
    // At most one datagram of at most `size` bytes from the configured peer's address (any
    // source port). Returns its length, or 0 on time-out, error, truncation or a datagram from
    // another address.
    uint16_t Read(uint8_t* buffer, int32_t size);
    // Read without waiting: a datagram that has already arrived, or 0.
    uint16_t ReadNow(uint8_t* buffer, int32_t size);
    // Polls readable while a datagram waits; -1 when not open.
    int ReadableDescriptor() const { return m_socket; }

    int LastErrno() const { return m_lastErrno; }
    // The peer's host said nothing listens on its port (ICMP port unreachable) since the link
    // opened or since the peer last answered. Read from any thread.
    bool PeerRefused() const { return m_peerRefused.load(std::memory_order_relaxed); }

private:
    uint16_t Receive(uint8_t* buffer, int32_t size, int flags);
    // Takes a queued ICMP report off the socket, so that it neither fails the next send nor
    // keeps the socket polling ready.
    void TakeRefusal();

    int m_socket = -1;
    sockaddr_in m_destination{};
    int m_lastErrno = 0;
    std::atomic<bool> m_peerRefused{false};
};
