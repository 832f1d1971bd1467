#pragma once
#include "links/ByteLink.h"
#include "links/LinkSettings.h"
#include <atomic>
#include <cstdint>
#include <string>

// A read waits at most this long: short enough for the worker to notice a stop request at once.
constexpr int UDP_READ_TIMEOUT_MS = 10;

// Frames as UDP datagrams to one IPv4 peer (settings.udpPort in host order, settings.ipAddress
// in network order); a read waits at most UDP_READ_TIMEOUT_MS.
class CUdpLink final : public IByteLink
{
public:
    explicit CUdpLink(const LinkSettings& settings = {});
    ~CUdpLink() override;
    CUdpLink(const CUdpLink&) = delete;
    CUdpLink& operator=(const CUdpLink&) = delete;

    // False after telling the operator ("Socket creation failed!" / "Failed to set the receive
    // time out!").
    bool Open() override;
    bool IsOpen() const override { return m_socket != NO_SOCKET; }
    bool Close() override;
    // One datagram to the peer; true when the whole of it was sent.
    bool Write(const uint8_t* data, int32_t length) override;
    // At most one datagram of at most `size` bytes from the configured peer's address (any
    // source port). Returns its length, or 0 on time-out, error, truncation or a datagram from
    // another address.
    uint16_t Read(uint8_t* buffer, int32_t size, int waitMs) override;
    int ReadWaitMs() const override;
    std::string Name() const override; // "127.0.0.1:6234"
    const std::string& OpenFailure() const override { return m_openFailure; }
    LinkGone Gone() const override { return PeerRefused() ? LinkGone::Refused : LinkGone::No; }
    // Ready while a datagram waits.
    LinkWaitHandle WaitHandle() const override;

    // errno-style cause of the last failure.
    int LastErrno() const { return m_lastErrno; }
    // The peer's host said nothing listens on its port (ICMP port unreachable) since the link
    // opened or since the peer last answered. Read from any thread.
    bool PeerRefused() const { return m_peerRefused.load(std::memory_order_relaxed); }

private:
    uint16_t Receive(uint8_t* buffer, int32_t size, int flags);
    // An open that failed with the system's `error` (errno's kind): the socket is closed, the
    // operator told `text` in a box with `caption`. Returns false.
    bool OpenFailed(int error, const char* text, const char* caption);
    // Takes a queued ICMP report off the socket, so that it neither fails the next send nor
    // keeps the socket polling ready.
    void TakeRefusal();

    LinkSettings m_settings;
    static constexpr intptr_t NO_SOCKET = -1;
    intptr_t m_socket = NO_SOCKET;
    [[maybe_unused]] LinkWaitHandle m_event = NO_WAIT_HANDLE; // Windows: the socket's event (POSIX polls it)
    int m_lastErrno = 0;
    std::string m_openFailure;
    std::atomic<bool> m_peerRefused{false};
};
