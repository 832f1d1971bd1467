#pragma once
#include "common/OperatorMessage.h"
#include "protocol/Frame.h"
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

// A decoded answer, by value: the reader never sees bytes of a later frame.
struct LoaderResponse
{
    uint8_t code = 0;
    uint8_t dataLength = 0;                       // bytes after the code, CRC excluded
    uint32_t request = 0;                         // the engine's Request() when it came; 0: unknown
    std::array<uint8_t, RX_WRAP_INDEX> data = {}; // zero past dataLength
};

// Where the worker posts its notifications. Implementations queue and return at once:
// the worker never waits for the reader. Called on the worker thread.
class ILoaderSink
{
public:
    virtual ~ILoaderSink() = default;
    // WM_LOADER_RESPONSE: codes 1, 2, 4, and 3 at the end of a program run.
    virtual void PostLoaderResponse(const LoaderResponse& response) = 0;
    // WM_LOADER_NO_RESPONSE: the attempts of command 1 to 4 ran out.
    virtual void PostLoaderNoResponse(uint8_t command) = 0;
    // The USB device failed mid-read (it went away); the reader treats it as a removal.
    virtual void PostDeviceLost(const std::string& devicePath) { (void)devicePath; }
    // A link's message to the operator, from a thread other than the reader's: it takes its
    // place among the notifications, in the order they came.
    virtual void PostOperatorMessage(const OperatorMessage& message) { (void)message; }
};

// One notification as a queue holds it.
struct LoaderEvent
{
    enum class Kind
    {
        Response,
        NoResponse,
        DeviceLost,
        OperatorMessage,
    };
    Kind kind = Kind::Response;
    LoaderResponse response;   // Response
    uint8_t command = 0;       // NoResponse
    std::string devicePath;    // DeviceLost
    ::OperatorMessage message; // OperatorMessage

    static LoaderEvent AnswerOf(const LoaderResponse& response)
    {
        LoaderEvent event;
        event.response = response;
        return event;
    }
    static LoaderEvent NoAnswerTo(uint8_t command)
    {
        LoaderEvent event;
        event.kind = Kind::NoResponse;
        event.command = command;
        return event;
    }
};

// A thread-safe queue sink for readers without an event loop (command line, tests).
class CLoaderEventQueue : public ILoaderSink
{
public:
    void PostLoaderResponse(const LoaderResponse& response) override;
    void PostLoaderNoResponse(uint8_t command) override;
    void PostDeviceLost(const std::string& devicePath) override;
    void PostOperatorMessage(const OperatorMessage& message) override;

    // Waits at most `timeout` for the next event.
    std::optional<LoaderEvent> Wait(std::chrono::milliseconds timeout);
    std::optional<LoaderEvent> TryPop();
    void Clear();

private:
    void Push(LoaderEvent event);

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<LoaderEvent> m_events;
};
