#pragma once

// A page has nothing to sleep on: its one thread takes the engine's turns when the browser
// says that bytes came or a time is up.
using LinkWaitHandle = int;
inline constexpr LinkWaitHandle NO_WAIT_HANDLE = -1;
