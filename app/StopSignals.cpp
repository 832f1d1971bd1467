#include "app/StopSignals.h"
#include "common/posix/StopSignals.h"

#include <QSocketNotifier>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

CStopSignals::CStopSignals()
{
    BlockStopSignals();
}

CStopSignals::~CStopSignals()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
}

void CStopSignals::Watch(QObject* context, std::function<void()> onStop)
{
    const sigset_t set = StopSignalSet();
    // A signal already pending is read from the descriptor too: none is lost before the loop runs.
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0)
    {
        std::fprintf(stderr, "tovik-loader: cannot watch for stop signals: %s\n", std::strerror(errno));
        // A signal already pending takes its default action as soon as it is unblocked here.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    auto* notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, context);
    // The handler holds the descriptor's number, not this object, so the descriptor has to stay
    // open as long as context lives.
    const int fd = m_fd;
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [fd, onStop = std::move(onStop)]
                     {
                         // Take every queued signal, so the descriptor does not stay readable.
                         bool received = false;
                         signalfd_siginfo info{};
                         while (::read(fd, &info, sizeof info) == ssize_t(sizeof info))
                         {
                             received = true;
                         }
                         if (received)
                         {
                             onStop();
                         }
                     });
}
