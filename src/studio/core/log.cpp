/*
 * Builds each stamped line in a local string, then writes and flushes it under one shared lock.
 */
#include "studio/core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "studio/core/time.h"

namespace studio {
void LogLine(std::string_view text) {
    static std::mutex mu;  // keeps lines from concurrent handlers whole
    std::string line = LogStamp();
    line += ' ';
    line += text;
    // The space added above makes back() valid even for empty text.
    if (line.back() != '\n') line += '\n';
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace studio
