// The bound of the UDP link on Windows: a plain Winsock request/answer loop, nothing of the
// loader's engine, that sends the program frame of eleven 16-byte records the loader sends for
// such a file to a bootloader and waits for each answer. Prints the time of one exchange.
// Usage: winsock_bound PORT [EXCHANGES]; the bootloader is on 127.0.0.1 (scripts/bench-windows
// runs the Linux simulator there).
#include "common/Commands.h"
#include "protocol/Frame.h"

#include <winsock2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// One Intel HEX record in byte form, its checksum made.
void AddRecord(std::vector<uint8_t>& payload, uint8_t type, uint16_t address,
               const std::vector<uint8_t>& data)
{
    const size_t start = payload.size();
    payload.push_back(uint8_t(data.size()));
    payload.push_back(uint8_t(address >> 8));
    payload.push_back(uint8_t(address));
    payload.push_back(type);
    payload.insert(payload.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (size_t i = start; i < payload.size(); ++i)
        sum = uint8_t(sum + payload[i]);
    payload.push_back(uint8_t(0x100 - sum));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: winsock_bound PORT [EXCHANGES]\n");
        return 2;
    }
    const auto port = static_cast<u_short>(std::atoi(argv[1]));
    const int exchanges = argc > 2 ? std::atoi(argv[2]) : 2000;

    // The first chunk of a file at the program flash's start: its address record and ten
    // data records, as the loader sends them.
    std::vector<uint8_t> payload{CMD_PROGRAM};
    AddRecord(payload, 4, 0, {0x1D, 0x00});
    for (uint16_t i = 0; i < 10; ++i)
        AddRecord(payload, 0, uint16_t(i * 16), std::vector<uint8_t>(16, uint8_t(0x5A + i)));
    const auto records = uint16_t(payload.size());
    payload.resize(PAYLOAD_BUFFER_SIZE); // room for the CRC
    uint8_t frame[TX_FRAME_SIZE];
    const uint16_t length = EncodeFrame(payload.data(), payload.size(), records, frame, sizeof frame);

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
        if (send(s, reinterpret_cast<const char*>(frame), length, 0) != length ||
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
