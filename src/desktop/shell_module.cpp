// The entry point of the desktop shell module (orvalis-shell.so). The executable opens it only in
// desktop mode, so browser and MCP modes never map GTK, WebKitGTK or GStreamer.
#include "desktop/shell.h"
#include "desktop/shell_module.h"

extern "C" __attribute__((visibility("default"))) int OrvalisRunShell(studio::desktop::ShellOptions* options,
                                                                      std::string* error) {
    auto ran = studio::desktop::RunShell(std::move(*options));
    if (ran) return 0;
    *error = ran.error().text;
    return 1;
}
