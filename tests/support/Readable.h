#pragma once
// Whether a link's wait handle becomes ready for reading (POSIX descriptors).
#include <poll.h>

// Bounded only as a safety net against a hanging test.
inline bool PollsReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 5000) == 1 && (entry.revents & POLLIN) != 0;
}
