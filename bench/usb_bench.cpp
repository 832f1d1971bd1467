// USB HID against UDP into the same peer: one in-process simulated bootloader answers 64-byte
// reports on a packet socket (what a hidraw node is to the loader: one report a read or write)
// and datagrams on loopback. A 64 KiB program run is timed over each, alternately, three times;
// the ratio of the medians, USB to UDP, has the target <= 1.3. USB is run twice: with the
// device's handle given to the worker's wait (as the hidraw backend does), and without it (the
// read is the wait, in slices), for comparison. Then the worker's wake-ups while idle on USB,
// counted as its voluntary context switches over 3 s: target 0 a second.
// Exit status 1 when a run fails or a target is missed.
#include "BenchRuns.h"
#include "links/HidBackend.h"
#include "links/HidLink.h"
#include "sim/BootSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
constexpr size_t FIRMWARE_BYTES = 64 * 1024;
constexpr double TARGET_RATIO = 1.3;
constexpr int RUNS = 3;

// The simulated bootloader on both transports, served by one thread.
class CPeer
{
public:
    CPeer()
    {
        int pair[2] = {-1, -1};
        m_ok = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0 && ::pipe(m_stop) == 0;
        m_deviceFd = pair[0];
        m_hostFd = pair[1];
        m_udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        m_ok = m_ok && m_udpFd >= 0 && ::bind(m_udpFd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
               ::getsockname(m_udpFd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        m_udpPort = ntohs(address.sin_port);
        if (m_ok)
            m_thread = std::thread([this] { Serve(); });
    }
    ~CPeer()
    {
        if (m_thread.joinable())
        {
            const char byte = 0;
            if (::write(m_stop[1], &byte, 1) == 1)
                m_thread.join();
            else
                m_thread.detach();
        }
        for (const int fd : {m_deviceFd, m_hostFd, m_udpFd, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    bool Ok() const { return m_ok; }
    int HostFd() const { return m_hostFd; }
    uint16_t UdpPort() const { return m_udpPort; }

private:
    void Serve()
    {
        uint8_t buffer[2048];
        for (;;)
        {
            pollfd fds[3] = {{m_deviceFd, POLLIN, 0}, {m_udpFd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 || fds[2].revents != 0)
                return;
            if (fds[0].revents != 0)
            {
                const ssize_t n = ::read(m_deviceFd, buffer, sizeof buffer);
                if (n <= 1)
                    return;
                // The report id goes; the answer goes back as whole reports padded with 0xFF.
                m_sim.Feed(buffer + 1, size_t(n - 1),
                           [this](const SimEvent& event)
                           {
                               for (uint32_t at = 0; event.answer != nullptr && at < event.answerLength;
                                    at += HID_REPORT_DATA)
                               {
                                   uint8_t report[HID_REPORT_DATA];
                                   std::memset(report, 0xFF, sizeof report);
                                   std::memcpy(report, event.answer + at,
                                               std::min<uint32_t>(HID_REPORT_DATA, event.answerLength - at));
                                   if (::write(m_deviceFd, report, sizeof report) != sizeof report)
                                       return;
                               }
                           });
            }
            if (fds[1].revents != 0)
            {
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t n =
                    ::recvfrom(m_udpFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
                if (n > 0)
                    m_sim.Feed(buffer, size_t(n),
                               [&](const SimEvent& event)
                               {
                                   if (event.answer != nullptr)
                                       ::sendto(m_udpFd, event.answer, event.answerLength, 0,
                                                reinterpret_cast<sockaddr*>(&from), size);
                               });
            }
        }
    }

    bool m_ok = false;
    int m_deviceFd = -1;
    int m_hostFd = -1;
    int m_udpFd = -1;
    int m_stop[2] = {-1, -1};
    uint16_t m_udpPort = 0;
    CBootSim m_sim;
    std::thread m_thread;
};

// The loader's side of the packet socket as a HID device, read as the hidraw backend reads.
class CSocketHid final : public IHidBackend
{
public:
    CSocketHid(int fd, bool giveHandle) : m_fd(fd), m_giveHandle(giveHandle) {}

    std::vector<HidDeviceInfo> Enumerate() override
    {
        HidDeviceInfo device;
        device.path = "/dev/hidraw-bench";
        device.vendorId = 0x4D8;
        device.productId = 0xF7A8;
        return {device};
    }
    HidHandle OpenPath(const char*, int*) override { return this; }
    int Write(HidHandle, const uint8_t* report, size_t length) override
    {
        return int(::write(m_fd, report, length));
    }
    int ReadTimeout(HidHandle, uint8_t* data, size_t length, int milliseconds) override
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (milliseconds != 0 && ::poll(&ready, 1, milliseconds) <= 0)
            return 0;
        const ssize_t n = ::recv(m_fd, data, length, MSG_DONTWAIT);
        return n > 0 ? int(n) : 0;
    }
    LinkWaitHandle ReadyHandle(HidHandle) override { return m_giveHandle ? m_fd : NO_WAIT_HANDLE; }
    void Close(HidHandle) override {}

private:
    int m_fd;
    bool m_giveHandle;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    const std::string hexPath = WriteFirmwareFile(FIRMWARE_BYTES, "usb-bench");
    CPeer peer;
    if (hexPath.empty() || !peer.Ok())
    {
        std::fprintf(stderr, "usb_bench: cannot set up the firmware file or the peer\n");
        return 1;
    }
    CSocketHid handled(peer.HostFd(), true);
    CSocketHid sliced(peer.HostFd(), false);
    std::vector<double> udp;
    std::vector<double> usb;
    std::vector<double> usbSliced;
    bool ok = true;
    for (int run = 0; run < RUNS && ok; ++run)
    {
        const RunResult overUdp =
            FlashOnce(LinkSettings::Udp(peer.UdpPort(), htonl(INADDR_LOOPBACK)), hexPath);
        const RunResult overUsb = FlashOnce(LinkSettings::Usb(0x4D8, 0xF7A8), hexPath, &handled);
        const RunResult overSlices = FlashOnce(LinkSettings::Usb(0x4D8, 0xF7A8), hexPath, &sliced);
        ok = overUdp.ok && overUsb.ok && overSlices.ok;
        udp.push_back(overUdp.seconds);
        usb.push_back(overUsb.seconds);
        usbSliced.push_back(overSlices.seconds);
    }
    std::remove(hexPath.c_str());
    if (!ok)
    {
        std::fprintf(stderr, "usb_bench: a flash failed\n");
        return 1;
    }
    const double ratio = Median(usb) / Median(udp);
    std::printf("usb (handle) %.3f s, usb (read slices) %.3f s, udp %.3f s for %zu KiB (medians of %d): "
                "usb/udp %.2f (target <= %.1f), read slices/udp %.2f\n",
                Median(usb), Median(usbSliced), Median(udp), FIRMWARE_BYTES / 1024, RUNS, ratio, TARGET_RATIO,
                Median(usbSliced) / Median(udp));
    const IdleResult idle =
        IdleWorkerWakeups(LinkSettings::Usb(0x4D8, 0xF7A8), std::chrono::seconds(3), &handled);
    std::printf("usb idle: %ld worker wake-ups in %.1f s (target 0)\n", idle.wakeups, idle.seconds);
    return ratio <= TARGET_RATIO && idle.wakeups == 0 ? 0 : 1;
}
