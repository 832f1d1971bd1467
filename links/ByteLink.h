#pragma once
#include "LinkWaitHandle.h" // from the platform's folder (links/CMakeLists.txt picks it)
#include <cstdint>
#include <string>

// Read's wait bound for "the link's own read wait".
inline constexpr int OWN_READ_WAIT = -1;

// What a link has seen of the other end going away.
enum class LinkGone
{
    No,
    Removed, // the USB device was unplugged: nothing more comes until it is opened again
    HungUp,  // the serial line's other end hung up, and nothing came since
    Refused, // the peer's host said nothing listens on its UDP port, and it has not answered since
};

// A byte transport to the bootloader: what the engine drives and the front ends make.
// Open, Close and IsOpen are called while no worker runs; the worker calls Read and Write, one
// after the other. A link carries frame bytes without looking into them.
class IByteLink
{
public:
    virtual ~IByteLink() = default;

    // Opens with the settings the link was made with; an open link is closed first. False when
    // it did not open: the link has then told the operator why (OpenFailure keeps the text).
    virtual bool Open() = 0;
    // True when the link held something and released it without an error.
    virtual bool Close() = 0;
    virtual bool IsOpen() const = 0;
    // Sends the bytes once, never retried (the engine resends). False when they did not all go
    // out as far as the link can tell, and when it is not open.
    virtual bool Write(const uint8_t* data, int32_t length) = 0;
    // Places at most `size` bytes in `buffer` and returns how many; 0 when nothing came, on an
    // error and when not open. A USB link always delivers one whole 64-byte report, so the
    // buffer must hold 64 bytes whatever `size` says. waitMs < 0: wait up to the link's own read
    // wait; 0: take only what has arrived; > 0: wait at most that long (and never longer than
    // the link's own read wait where the link waits inside its read).
    virtual uint16_t Read(uint8_t* buffer, int32_t size, int waitMs) = 0;
    // The link's own read wait in milliseconds.
    virtual int ReadWaitMs() const = 0;

    // How messages name it: the device path, "127.0.0.1:6234", the USB device's path.
    virtual std::string Name() const = 0;
    // The text the operator was shown when the last Open failed; empty after one that worked.
    virtual const std::string& OpenFailure() const = 0;
    // Read from any thread.
    virtual LinkGone Gone() const = 0;

    // Ready while Read has bytes; NO_WAIT_HANDLE when the link is not open or has nothing of
    // the kind.
    virtual LinkWaitHandle WaitHandle() const = 0;
    // Bytes can only be awaited inside Read (hidapi gives nothing to wait on): the worker then
    // waits in its reads, in slices short enough for a newly prepared command.
    virtual bool WaitsInRead() const { return false; }
};
