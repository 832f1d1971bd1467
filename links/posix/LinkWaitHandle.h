#pragma once

// What the engine's worker can sleep on until a link has bytes: here a descriptor that polls
// readable.
using LinkWaitHandle = int;
inline constexpr LinkWaitHandle NO_WAIT_HANDLE = -1;
