/*
 * Signals through a pipe, whose read end polls readable while a byte is unread: Raise puts one
 * byte in, Lower takes one out and waits if there is none.
 */
#include "support/ReadyHandle.h"

#include <fcntl.h>
#include <unistd.h>

CReadyHandle::CReadyHandle()
{
    if (::pipe2(m_pipe, O_CLOEXEC) != 0)
        m_pipe[0] = m_pipe[1] = -1;
}

CReadyHandle::~CReadyHandle()
{
    for (const int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

LinkWaitHandle CReadyHandle::Handle() const
{
    return m_pipe[0];
}

bool CReadyHandle::Raise()
{
    return ::write(m_pipe[1], "x", 1) == 1;
}

bool CReadyHandle::Lower()
{
    char byte = 0;
    return ::read(m_pipe[0], &byte, 1) == 1;
}
