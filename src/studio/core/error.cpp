/*
 * Splits the code off an error text and builds the text of a failed system call.
 */
#include "studio/core/error.h"

#include <cstring>

namespace studio {

std::string Error::Code() const {
    auto cut = text.find_first_of(": ");
    // "COMPONENT_MISSING:ffmpeg" is cut at 17. A separator at 0 would leave an empty code, so ":x"
    // comes back whole.
    if (cut == std::string::npos || cut == 0) return text;
    return text.substr(0, cut);
}

std::string SysError(std::string_view op, std::string_view path, int err) {
    char buf[256];
    // This form of strerror_r returns the message, which may lie outside buf, so only the returned
    // pointer is read.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} {}: {}", op, path, msg);
}

}  // namespace studio
