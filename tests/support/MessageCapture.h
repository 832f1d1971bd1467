#pragma once
// Collects what the links tell the operator, instead of printing it; restores the default
// handler when it goes out of scope.
#include "common/OperatorMessage.h"
#include <mutex>
#include <vector>

class CMessageCapture
{
public:
    CMessageCapture()
    {
        SetOperatorMessageHandler(
            [this](const OperatorMessage& message)
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_messages.push_back(message);
            });
    }
    ~CMessageCapture() { SetOperatorMessageHandler({}); }
    CMessageCapture(const CMessageCapture&) = delete;
    CMessageCapture& operator=(const CMessageCapture&) = delete;

    std::vector<OperatorMessage> Messages() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_messages;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_messages.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<OperatorMessage> m_messages;
};
