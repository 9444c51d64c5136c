#pragma once
// How the executable reaches the shell module: one C symbol, resolved with dlopen and dlsym.
#include <string>

namespace studio::desktop {

struct ShellOptions;

inline constexpr const char* kShellModule = "orvalis-shell.so";
inline constexpr const char* kShellEntry = "OrvalisRunShell";
// Runs the shell as RunShell does; 0, or 1 with the error's text in `error`.
using ShellEntry = int (*)(ShellOptions* options, std::string* error);

}  // namespace studio::desktop
