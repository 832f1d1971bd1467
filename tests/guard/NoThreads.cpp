// Linked into every test that is not listed as threaded in tests/CMakeLists.txt. Such a test never
// runs under ThreadSanitizer, so a thread or process it started would go unchecked: these take the
// C library's place in the whole program and stop the test instead.
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void Refuse(const char* what)
{
    std::fprintf(stderr, "this test starts a %s but is not among the threaded tests (tests/CMakeLists.txt)\n",
                 what);
    std::abort();
}
} // namespace

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) noexcept
{
    Refuse("thread");
}

extern "C" int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                           char* const[], char* const[])
{
    Refuse("process");
}

extern "C" pid_t fork() noexcept
{
    Refuse("process");
}
