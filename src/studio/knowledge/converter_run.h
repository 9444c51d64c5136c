#pragma once
// Shared by the converters: one run of a converter program under the time limit, output cap and
// memory bound.
#include <optional>
#include <string>
#include <string_view>

#include "studio/core/process.h"

namespace studio {

// The program's standard output when it ran to a successful end, else nothing.
std::optional<std::string> RunConverter(const Command& cmd, std::string_view input = {});

}  // namespace studio
