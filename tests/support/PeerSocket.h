#pragma once
// A UDP peer of the tests on a loopback address: it plays the bootloader's side of a UDP link.
#include "support/Bytes.h"

#include <arpa/inet.h>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// A UDP socket of the test on a loopback address, port chosen by the system.
class CPeerSocket
{
public:
    explicit CPeerSocket(const char* address = "127.0.0.1", uint16_t port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t length = sizeof m_address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length);
        timeval wait{2, 0}; // only a safety net against a hanging test
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~CPeerSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool Bound() const { return m_bound; }
    uint16_t Port() const { return ntohs(m_address.sin_port); }

    Bytes Receive(sockaddr_in* from = nullptr)
    {
        uint8_t buffer[2048];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (from)
            *from = sender;
        return n < 0 ? Bytes{} : Bytes(buffer, buffer + n);
    }

    // True when a datagram waits to be received.
    bool Pending() const
    {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }

    void SendTo(const sockaddr_in& to, const Bytes& data)
    {
        ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    sockaddr_in m_address{};
};
