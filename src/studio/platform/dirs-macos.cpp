/*
 * Joins HomeDir, a Library branch and kBundleID; the void casts discard the result of MakeDirs, so
 * callers get the path regardless.
 */
#include "studio/core/fs.h"
#include "studio/platform/dirs.h"

namespace studio::on_macos {

std::filesystem::path SupportDir() {
    auto d = HomeDir() / "Library" / "Application Support" / kBundleID;
    (void)MakeDirs(d, 0700);
    return d;
}

std::filesystem::path LogsDir() {
    auto d = HomeDir() / "Library" / "Logs" / kBundleID;
    (void)MakeDirs(d, 0700);
    return d;
}

}  // namespace studio::on_macos
