// Desktop mode: the window comes with the desktop shell; until it is built in, say so.
#include "modes.h"
#include "studio/core/log.h"

namespace studio::cmd {

int RunDesktop(const Flags&) {
    LogLine("desktop: the window is not available in this build; use -browser");
    return 1;
}

}  // namespace studio::cmd
