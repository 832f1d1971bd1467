// Writes tovik-flash's completion script for one shell to standard output, at build time.
#include "cli/Completions.h"
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const std::string script = argc == 2 ? CompletionScript(FlashOptionTable(), argv[1]) : std::string();
    if (script.empty())
    {
        std::fprintf(stderr, "usage: tovik-completions bash|zsh|fish\n");
        return EXIT_FAILURE;
    }
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() && std::fflush(stdout) == 0
               ? EXIT_SUCCESS
               : EXIT_FAILURE;
}
