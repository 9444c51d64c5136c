#pragma once
// The desktop shell, opened at run time from its module beside the executable.
#include "desktop/shell.h"
#include "studio/core/error.h"

namespace studio::cmd {

// As desktop::RunShell; fails too when the module cannot be opened.
Result<> RunShellModule(desktop::ShellOptions options);

}  // namespace studio::cmd
