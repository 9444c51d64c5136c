#pragma once
// Where the running program lives, for commands that start it again (an MCP client's
// registration). Links resolved; empty when the system does not say.
#include <filesystem>

namespace studio {

std::filesystem::path ExecutablePath();

}  // namespace studio
