/*
 * Routes a message for the operator to the calling thread's handler, else to the process-wide one,
 * else to standard error. The mutex guards the process-wide handler alone; the thread's own needs
 * no lock.
 */
#include "common/OperatorMessage.h"

#include <cstdio>
#include <mutex>

namespace
{
std::mutex g_handlerMutex;
OperatorMessageHandler g_handler;
thread_local OperatorMessageHandler t_handler;

void DefaultHandler(const OperatorMessage& message)
{
    if (!message.caption.empty())
    {
        std::fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
    }
    else
    {
        std::fprintf(stderr, "%s\n", message.text.c_str());
    }
}
} // namespace

void SetOperatorMessageHandler(OperatorMessageHandler handler)
{
    std::lock_guard<std::mutex> guard(g_handlerMutex);
    g_handler = std::move(handler);
}

void SetThreadOperatorMessageHandler(OperatorMessageHandler handler)
{
    t_handler = std::move(handler);
}

void ShowOperatorMessage(const std::string& text, const std::string& caption, MessageIcon icon)
{
    OperatorMessageHandler handler = t_handler;
    if (!handler)
    {
        std::lock_guard<std::mutex> guard(g_handlerMutex);
        // Copied under the lock and called after its release, so a handler may itself set the
        // process-wide handler without a deadlock, and a slow one does not hold up other threads.
        handler = g_handler;
    }
    const OperatorMessage message{text, caption, icon};
    if (handler)
    {
        handler(message);
    }
    else
    {
        DefaultHandler(message);
    }
}
