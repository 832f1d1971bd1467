#pragma once

// What the engine's worker can sleep on until a link has bytes: here an event object's HANDLE,
// kept as void* so that the core's headers need not include windows.h.
using LinkWaitHandle = void*;
inline constexpr LinkWaitHandle NO_WAIT_HANDLE = nullptr;
