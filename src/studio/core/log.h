#pragma once
#include <string_view>

namespace studio {
// One standard log line on standard error: local date and time, a space, the text.
void LogLine(std::string_view text);
}  // namespace studio
