#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "hexfile/HexSource.h"

// Loads `data` as a file through the same reads a file on disk takes: one memory file for the
// process, rewritten for each input, so nothing touches the disk.
inline void LoadFromMemoryFile(CHexSource& source, const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("hex_fuzz_input", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    size_t written = 0;
    while (written < size)
    {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        FUZZ_CHECK(n > 0);
        written += size_t(n);
    }
    FUZZ_CHECK(source.LoadFile("/proc/self/fd/" + std::to_string(fd)));
}
