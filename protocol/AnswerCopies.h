#pragma once
#include <cstdint>

// Answers carry only their command code, so a late copy of one answer reads exactly like the
// answer to the next request of the same code. A request that went out more than once may be
// answered more than once; so may any request on a line that has been seen to double answers.
// After such an answer the next request is held back until the other copies have arrived (they
// are then dropped as stale) or until the time they would take has passed: the answer time seen
// on this link for that command, bounded by the step's time-out. Copies a line invents by
// itself later than that stay possible; only the verify can catch those.
//
// Looking for such copies before a first send costs a read that finds nothing and a yield on
// every request of a line that answers once. So a new link is looked at before every first send
// until it has answered PROBATION_LOOKS requests once each with nothing behind them; after that
// only every RECHECK_EVERY-th first send is looked at, unless there is a reason (a resend, a copy).
//
// Times are milliseconds of a wrapping tick; holds are far shorter than 2^31 ms.
class CAnswerCopies
{
public:
    // A new link: what was seen on the old one says nothing about it.
    void Reset();
    // A request of `code` went on the wire; `first` for its first send.
    void OnSend(uint8_t code, bool first, uint32_t now);
    // The awaited answer to the request sent last arrived. `stepTimeoutMs` bounds the hold.
    void OnAnswer(uint32_t now, uint16_t stepTimeoutMs);
    // A frame of the answered code arrived that answers nothing still outstanding.
    void OnCopy();
    // Milliseconds the first send of a request of `code` must still wait; 0 when it may go now.
    // After a resent request's answer every request waits; after a doubled answer to a request
    // sent once, only a request of its code (a copy can pass only for an answer of its code).
    uint32_t HoldLeftMs(uint8_t code, uint32_t now) const;
    bool LineDoublesAnswers() const { return m_lineDoubles; }
    // Whether the next first send should first drop what the link already holds.
    bool LookDue() const;
    // That look was made; `found` when it dropped anything.
    void OnLook(bool found);

    static constexpr uint16_t PROBATION_LOOKS = 16;
    static constexpr uint16_t RECHECK_EVERY = 32;

private:
    static constexpr int CODES = 8;

    uint8_t m_code = 0;
    uint16_t m_sends = 0; // sends of the outstanding request
    uint32_t m_firstSentAt = 0;
    uint32_t m_lastSentAt = 0;

    uint8_t m_answeredCode = 0;
    uint16_t m_answeredSends = 0; // sends of the request answered last
    uint16_t m_copiesDue = 0;     // copies of that answer still to come
    bool m_holding = false;
    uint32_t m_holdUntil = 0;
    bool m_lineDoubles = false;
    uint16_t m_cleanLooks = 0;     // looks in a row that found nothing, once-sent answers only
    uint16_t m_sendsSinceLook = 0; // first sends since the last look
    // Longest time from a single send to its answer, per command code (0: none seen yet).
    uint32_t m_answerMs[CODES] = {};
};
