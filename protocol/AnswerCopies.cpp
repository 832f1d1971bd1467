#include "protocol/AnswerCopies.h"

#include <algorithm>

namespace
{
// Room for the jitter of the copy behind its measured answer time.
constexpr uint32_t MARGIN_MS = 10;
constexpr uint32_t MARGIN_SHARE = 8; // plus an eighth of that time

bool IsLater(uint32_t now, uint32_t deadline)
{
    return static_cast<int32_t>(now - deadline) > 0;
}
} // namespace

void CAnswerCopies::Reset()
{
    *this = CAnswerCopies{};
}

void CAnswerCopies::OnSend(uint8_t code, bool first, uint32_t now)
{
    if (first || code != m_code)
    {
        m_code = code;
        m_sends = 0;
        m_firstSentAt = now;
    }
    if (first && m_sendsSinceLook < RECHECK_EVERY)
    {
        ++m_sendsSinceLook;
    }
    ++m_sends;
    m_lastSentAt = now;
    // A new request is on the wire: a copy still due is now indistinguishable from its answer.
    m_holding = false;
    m_copiesDue = 0;
}

void CAnswerCopies::OnAnswer(uint32_t now, uint16_t stepTimeoutMs)
{
    const uint32_t sinceFirst = now - m_firstSentAt;
    uint32_t& measured = m_answerMs[m_code % CODES];
    if (m_sends == 1)
    {
        measured = std::max(measured, sinceFirst);
    }
    m_answeredCode = m_code;
    m_answeredSends = m_sends;
    m_sends = 0;

    const bool resent = m_answeredSends > 1;
    if (!resent && !m_lineDoubles)
    {
        m_holding = false;
        return;
    }
    m_copiesDue = resent ? static_cast<uint16_t>(m_answeredSends - 1) : 1;
    // Without a measurement the answer that just came gives the longest it can have taken.
    const uint32_t answerMs = measured != 0 ? measured : sinceFirst;
    const uint32_t margin = MARGIN_MS + answerMs / MARGIN_SHARE;
    uint32_t until = m_lastSentAt + answerMs + margin;
    const uint32_t bound = now + stepTimeoutMs + margin;
    if (IsLater(until, bound))
    {
        until = bound;
    }
    m_holding = IsLater(until, now);
    m_holdUntil = until;
}

void CAnswerCopies::OnCopy()
{
    m_cleanLooks = 0; // late copies come on this line: back on probation
    if (m_answeredSends == 1)
    {
        m_lineDoubles = true; // only the line can have made this one
    }
    if (m_copiesDue > 0 && --m_copiesDue == 0)
    {
        m_holding = false;
    }
}

uint32_t CAnswerCopies::HoldLeftMs(uint8_t code, uint32_t now) const
{
    // A copy of a resent request's answer can meet any next request at the device: a second
    // erase the device is still busy with delays whatever comes next. Copies a line doubles by
    // itself pass only for an answer of their code.
    const bool anyCode = m_answeredSends > 1;
    if (!m_holding || (code != m_answeredCode && !anyCode) || !IsLater(m_holdUntil, now))
    {
        return 0;
    }
    return m_holdUntil - now;
}

bool CAnswerCopies::LookDue() const
{
    return m_lineDoubles || m_answeredSends > 1 || m_cleanLooks < PROBATION_LOOKS ||
           m_sendsSinceLook >= RECHECK_EVERY;
}

void CAnswerCopies::OnLook(bool found)
{
    m_sendsSinceLook = 0;
    // What a look drops went through OnCopy, which puts the line back on probation.
    if (!found && m_answeredSends <= 1 && m_cleanLooks < PROBATION_LOOKS)
    {
        ++m_cleanLooks;
    }
}
