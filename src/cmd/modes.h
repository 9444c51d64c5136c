#pragma once
#include "flags.h"

namespace studio::cmd {

int RunMCP();
int RunBrowser(const Flags& flags);
int RunDesktop(const Flags& flags);

}  // namespace studio::cmd
