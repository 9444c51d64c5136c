// orvalis: parses the flags and starts the chosen run mode.
#include <cstdio>
#include <string>
#include <vector>

#include "flags.h"
#include "modes.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = studio::cmd::ParseFlags(args);
    if (parsed.exitCode >= 0) {
        // Asked-for usage goes to standard output; a flag error and its usage to standard error.
        std::fputs(parsed.message.c_str(), parsed.exitCode == 0 ? stdout : stderr);
        return parsed.exitCode;
    }
    const auto& f = parsed.flags;
    if (f.mcp) return studio::cmd::RunMCP();
    if (f.browser) return studio::cmd::RunBrowser(f);
    return studio::cmd::RunDesktop(f);
}
