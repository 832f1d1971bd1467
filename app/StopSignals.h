#pragma once
#include <QObject>

#include <functional>

// SIGTERM, SIGINT and SIGHUP as events of the window's thread instead of their default
// action, which would end the program with the worker running and the link open.
class CStopSignals
{
public:
    // Blocks the three signals in the calling thread. Build it before any other thread starts
    // (before the QApplication): threads inherit the mask, so none of them takes a signal
    // through its default action.
    CStopSignals();
    // The signals stay blocked: one more of them (a session's end sends SIGTERM and SIGHUP)
    // would otherwise end the program through the default action on its way out.
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // From now on the event loops of this thread read the signals, one sent earlier included,
    // and call `onStop` for them while `context` lives. Without a signal descriptor the
    // signals get their default action back.
    void Watch(QObject* context, std::function<void()> onStop);

private:
    int m_fd = -1;
};
