/*
 * Supplies the Windows side of the simulator: process set-up, waiting, dump writing and a UDP
 * socket. SetUpProcess has to run before SleepUntil and WaitReadable, because both wait on the
 * stop event it creates. A request passes through WaitReadable, then Receive, which remembers the
 * sender, then Reply, which answers that sender. A dump is written to a temporary file and renamed
 * into place, and DumpRefusal tries out the same path beforehand. Functions that return text
 * report success as an empty string.
 */
#include "sim/SimHostSystem.h"

// Before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <mswsock.h>
#include <timeapi.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "common/win32/WideText.h"
#include "sim/BootSimArgs.h"
#include "sim/SimHost.h"

namespace
{
// Set by Ctrl-C, Ctrl-Break or the console's closing; every wait watches it.
HANDLE g_stopEvent = nullptr;

// Windows calls this on a thread of its own, so it only signals the event and leaves the shutting
// down to whoever waits. TRUE keeps the default handler, which would end the process, from running
// after Ctrl-C or Ctrl-Break.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    switch (type)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        SetEvent(g_stopEvent);
        return TRUE;
    default:
        return FALSE;
    }
}

bool StopRequested()
{
    return WaitForSingleObject(g_stopEvent, 0) == WAIT_OBJECT_0;
}

// The system's one-line text for an error code.
std::string SystemText(DWORD error)
{
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' ||
                          text[length - 1] == '.'))
        --length;
    if (length == 0)
        return "error " + std::to_string(error);
    return std::string(text, length);
}

std::string DumpTempPath(const std::string& dumpPath)
{
    // The temporary file lies beside the dump, so the final rename stays in one folder, and the
    // process id keeps simulators that share a dump path out of each other's file.
    return dumpPath + ".tmp." + std::to_string(GetCurrentProcessId());
}

SOCKET AsSocket(intptr_t socket)
{
    return static_cast<SOCKET>(socket);
}
} // namespace

void SetUpOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void SetUpProcess()
{
    // Manual-reset, so once signalled it stays set and StopRequested can poll it without clearing
    // it. It must exist before the handler is registered, or an early Ctrl-C would signal a null
    // handle.
    g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    // Waits end on the system's timer tick, 15.6 ms unless asked for 1 ms; answers paced by the
    // baud rate are a millisecond or two apart.
    timeBeginPeriod(1);
}

bool SleepUntil(uint64_t deadlineNs)
{
    while (!StopRequested())
    {
        const uint64_t now = SimNowNs();
        if (now >= deadlineNs)
            return true;
        // Rounded up to whole milliseconds: 1,200,000 ns left gives 2 ms. Rounding down would turn
        // the last part of a millisecond into a zero wait and make the loop spin. The clock is
        // read again after a time-out, so a wait that ends early is continued.
        const uint64_t remainingMs = (deadlineNs - now + 999999) / 1000000;
        if (WaitForSingleObject(g_stopEvent, DWORD(remainingMs)) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

std::string DumpRefusal(const std::string& dumpPath)
{
    // OPEN_EXISTING neither creates nor truncates, so a dump already there keeps its bytes. A
    // folder cannot be opened this way and is refused with the system's text. A missing file is
    // fine, but a missing folder gives another error code and is refused.
    const HANDLE file = CreateFileW(WideFromUtf8(dumpPath).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        const bool regular = GetFileType(file) == FILE_TYPE_DISK;
        CloseHandle(file);
        // The rename would replace a device or the like, not write into it.
        if (!regular)
            return "not a regular file";
    }
    else if (GetLastError() != ERROR_FILE_NOT_FOUND)
        return SystemText(GetLastError());
    // The temporary file needs a folder that exists and takes new files.
    const std::wstring temp = WideFromUtf8(DumpTempPath(dumpPath));
    // Creating the very file that WriteDump will use tests both the folder and the right to write
    // in it.
    const HANDLE probe =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return SystemText(GetLastError());
    CloseHandle(probe);
    DeleteFileW(temp.c_str());
    return {};
}

std::string WriteDump(const std::string& path, const uint8_t* data, size_t size)
{
    const std::string temp = DumpTempPath(path);
    const std::wstring wideTemp = WideFromUtf8(temp);
    const HANDLE file = CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot write dump " + temp + ": " + SystemText(GetLastError());
    size_t done = 0;
    while (done < size)
    {
        DWORD written = 0;
        if (!WriteFile(file, data + done, DWORD(size - done), &written, nullptr))
        {
            // The text is built first, since closing and deleting can overwrite the last error.
            const std::string failure = "cannot write dump " + temp + ": " + SystemText(GetLastError());
            CloseHandle(file);
            DeleteFileW(wideTemp.c_str());
            return failure;
        }
        done += written;
    }
    // The file was opened without sharing, so it must be closed before it can be moved. Until the
    // move succeeds, an older dump at the path stays whole; a failure deletes only the temporary
    // file.
    if (!CloseHandle(file) ||
        !MoveFileExW(wideTemp.c_str(), WideFromUtf8(path).c_str(), MOVEFILE_REPLACE_EXISTING))
    {
        const std::string failure = "cannot write dump " + path + ": " + SystemText(GetLastError());
        DeleteFileW(wideTemp.c_str());
        return failure;
    }
    return {};
}

CSimUdpSocket::~CSimUdpSocket()
{
    if (m_socket != NO_SOCKET)
        closesocket(AsSocket(m_socket));
    if (m_event != 0)
        WSACloseEvent(reinterpret_cast<WSAEVENT>(m_event));
}

std::string CSimUdpSocket::Open(const std::string& host, uint16_t port)
{
    WSADATA data;
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0)
        return "cannot create a UDP socket: " + SystemText(DWORD(error));
    const SOCKET fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd == INVALID_SOCKET)
        return "cannot create a UDP socket: " + SystemText(DWORD(WSAGetLastError()));
    // Stored at once, so that the destructor closes the socket when a later step fails.
    m_socket = intptr_t(fd);
    // A loader that went away makes Windows fail the next receive (the port-unreachable it
    // got back); the simulator goes on serving whoever sends next.
    BOOL report = FALSE;
    DWORD ignored = 0;
    WSAIoctl(fd, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    uint8_t octets[4] = {};
    ParseIpv4(host, octets);
    std::memcpy(&address.sin_addr, octets, sizeof octets);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return "cannot bind udp " + host + ":" + std::to_string(port) + ": " +
               SystemText(DWORD(WSAGetLastError()));
    const WSAEVENT event = WSACreateEvent();
    // WSAEventSelect also makes the socket non-blocking, so Receive returns at once when nothing
    // is queued.
    if (event == WSA_INVALID_EVENT || WSAEventSelect(fd, event, FD_READ) != 0)
        return "cannot watch the UDP socket: " + SystemText(DWORD(WSAGetLastError()));
    m_event = reinterpret_cast<intptr_t>(event);
    return {};
}

uint16_t CSimUdpSocket::Port() const
{
    sockaddr_in bound{};
    int boundLength = sizeof bound;
    getsockname(AsSocket(m_socket), reinterpret_cast<sockaddr*>(&bound), &boundLength);
    return ntohs(bound.sin_port);
}

bool CSimUdpSocket::WaitReadable(CSimHost& host)
{
    // The stop first: when both are set, stopping wins.
    const HANDLE handles[2] = {g_stopEvent, reinterpret_cast<HANDLE>(m_event)};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1)
    {
        // Receiving posts the event again while datagrams are left.
        WSAResetEvent(reinterpret_cast<WSAEVENT>(m_event));
        return true;
    }
    if (result != WAIT_OBJECT_0)
    {
        host.Log("wait failed: " + SystemText(GetLastError()));
        host.SetFatal();
    }
    return false;
}

long long CSimUdpSocket::Receive(uint8_t* buffer, size_t size, CSimHost& host)
{
    static_assert(sizeof m_sender >= sizeof(sockaddr_in));
    sockaddr_in sender{};
    int senderLength = sizeof sender;
    const int n = recvfrom(AsSocket(m_socket), reinterpret_cast<char*>(buffer), int(size), 0,
                           reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // -1 means there is nothing to handle, while 0 is an empty datagram. An event left over from a
    // datagram already read ends in WSAEWOULDBLOCK, which is normal and not logged. The remembered
    // sender changes only on success.
    if (n == SOCKET_ERROR)
    {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINTR && error != WSAECONNRESET)
            host.Log("receive failed: " + SystemText(DWORD(error)));
        return -1;
    }
    std::memcpy(m_sender, &sender, sizeof sender);
    m_senderLength = uint32_t(senderLength);
    return n;
}

// Needs a successful Receive before it, which supplies the address. A failed send is logged, but
// the caller is not told.
void CSimUdpSocket::Reply(const uint8_t* data, size_t size, CSimHost& host)
{
    sockaddr_in sender{};
    std::memcpy(&sender, m_sender, sizeof sender);
    if (sendto(AsSocket(m_socket), reinterpret_cast<const char*>(data), int(size), 0,
               reinterpret_cast<const sockaddr*>(&sender), int(m_senderLength)) == SOCKET_ERROR)
        host.Log("send failed: " + SystemText(DWORD(WSAGetLastError())));
}

int ServePty(CSimHost&)
{
    std::fprintf(stderr, "tovik-bootsim: --pty works on Linux only; on Windows use --udp\n");
    return SIM_EXIT_SETUP;
}
