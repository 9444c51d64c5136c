/*
 * Splits an argument vector into program and arguments to launch it; an empty one does nothing.
 */
#include "studio/core/process.h"
#include "studio/platform/open.h"

namespace studio {

void OpenDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    Command c;
    c.program = argv[0];
    c.args.assign(argv.begin() + 1, argv.end());
    (void)StartDetached(c);
}

}  // namespace studio
