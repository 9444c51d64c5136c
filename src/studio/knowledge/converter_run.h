#pragma once
// Shared by the converters: one run of a converter program under the time limit and output cap.
#include <string>
#include <string_view>

#include "studio/core/process.h"

namespace studio {

// The program's standard output when it ran to a successful end, else empty.
std::string RunConverter(const Command& cmd, std::string_view input = {});

}  // namespace studio
