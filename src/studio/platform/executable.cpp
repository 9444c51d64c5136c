/*
 * Asks the system for the running program's path and resolves its links; failure at either step
 * gives an empty path.
 */
#include "studio/platform/executable.h"

#include <system_error>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace studio {

std::filesystem::path ExecutablePath() {
    std::error_code ec;
#ifdef __APPLE__
    uint32_t size = 0;
    // With no buffer this call only stores the size needed by the next one.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
    auto p = std::filesystem::canonical(buf.data(), ec);
#else
    auto p = std::filesystem::canonical("/proc/self/exe", ec);
#endif
    return ec ? std::filesystem::path() : p;
}

}  // namespace studio
