#pragma once
// The simulator program's calls into the system, one backend per system (sim/posix, sim/win32):
// stop requests, waits, the dump file, the UDP socket and the pseudo-terminal.
#include <cstddef>
#include <cstdint>
#include <string>

class CSimHost;

// Standard output and error end lines in a bare line feed, as on Linux, from the first line the
// program writes on.
void SetUpOutput();
// Readies the process before it serves: from now on an operator's Ctrl-C (and SIGTERM where
// there is one) asks it to stop, and the waits below then return false.
void SetUpProcess();
// Sleeps until the monotonic time `deadlineNs` (SimNowNs). False when asked to stop.
bool SleepUntil(uint64_t deadlineNs);

// Empty when a dump can be written at `path`, else why not. The file itself is only opened,
// never created or truncated.
std::string DumpRefusal(const std::string& path);
// Writes `size` bytes to `path` through a temporary file beside it and a rename, so a reader
// sees the old dump or the new one, never half of one. Empty, or the line to log.
std::string WriteDump(const std::string& path, const uint8_t* data, size_t size);

// One bound UDP socket; answers go to the sender of the datagram received last.
class CSimUdpSocket
{
public:
    CSimUdpSocket() = default;
    ~CSimUdpSocket();
    CSimUdpSocket(const CSimUdpSocket&) = delete;
    CSimUdpSocket& operator=(const CSimUdpSocket&) = delete;

    // Binds to `host` (numeric IPv4) and `port` (0: any free one). Empty, or the one-line
    // reason for standard error.
    std::string Open(const std::string& host, uint16_t port);
    uint16_t Port() const;
    // Waits for a datagram. False when asked to stop or when the wait failed (the host is told).
    bool WaitReadable(CSimHost& host);
    // Takes one datagram into `buffer`; its length, or -1 when none was there or the receive
    // failed (a failure is logged).
    long long Receive(uint8_t* buffer, size_t size, CSimHost& host);
    // Sends to the sender of the last datagram; a failure is logged.
    void Reply(const uint8_t* data, size_t size, CSimHost& host);

private:
    static constexpr intptr_t NO_SOCKET = -1;
    intptr_t m_socket = NO_SOCKET;
    [[maybe_unused]] intptr_t m_event = 0; // the socket's event for waits (Windows; POSIX polls the socket)
    alignas(8) uint8_t m_sender[16];       // the last datagram's IPv4 sender address
    uint32_t m_senderLength = 0;
};

// Serves `host` over a new pseudo-terminal until asked to stop. The exit status.
int ServePty(CSimHost& host);
