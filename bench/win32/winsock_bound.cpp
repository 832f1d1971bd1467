// The bound of the UDP link on Windows: a plain Winsock request/answer loop, nothing of the
// loader's engine, that sends a program frame as the loader sends it (an address record and
// ten 16-byte data records) to a bootloader and waits for each answer. Prints the time of one
// exchange.
// Usage: winsock_bound PORT [EXCHANGES]; the bootloader is on 127.0.0.1 (scripts/bench-windows
// runs the Linux simulator there).
#include "../ProgramFrame.h"

#include <winsock2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: winsock_bound PORT [EXCHANGES]\n");
        return 2;
    }
    const auto port = static_cast<u_short>(std::atoi(argv[1]));
    const int exchanges = argc > 2 ? std::atoi(argv[2]) : 2000;

    const std::vector<uint8_t> frame = FirstProgramFrame();
    const int length = int(frame.size());

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return 1;
    char answer[2048];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < exchanges; ++i)
    {
        if (send(s, reinterpret_cast<const char*>(frame.data()), length, 0) != length ||
            recv(s, answer, sizeof answer, 0) <= 0)
        {
            std::fprintf(stderr, "winsock_bound: exchange %d failed (%d)\n", i, WSAGetLastError());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("winsock bound: %d exchanges of a %u-byte program frame in %.3f s, %.1f us each\n", exchanges,
                unsigned(length), seconds, seconds * 1e6 / exchanges);
    closesocket(s);
    WSACleanup();
    return 0;
}
