#include <cstdlib>

#include "studio/core/fs.h"
#include "studio/platform/dirs.h"

namespace studio::on_linux {
namespace {
std::filesystem::path xdg(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    // XDG says relative values are invalid and must be ignored.
    if (v && *v == '/') return v;
    return HomeDir() / fallback;
}
}  // namespace

std::filesystem::path SupportDir() {
    auto d = xdg("XDG_CONFIG_HOME", ".config") / kBundleID;
    (void)MakeDirs(d, 0700);
    return d;
}

std::filesystem::path LogsDir() {
    auto d = xdg("XDG_STATE_HOME", ".local/state") / kBundleID / "logs";
    (void)MakeDirs(d, 0700);
    return d;
}

}  // namespace studio::on_linux
