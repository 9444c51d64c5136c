/*
 * Resolves a bare program name to a path, trying fixed folders before the search path.
 */
#include "studio/core/which.h"

#include <filesystem>

#include "studio/core/fs.h"
#include "studio/core/process.h"

namespace studio {

std::string Which(std::string_view name) {
    // An absolute name would replace the folder in d / name below, so a name with a slash finds
    // nothing.
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    namespace fs = std::filesystem;
    const fs::path dirs[] = {"/opt/homebrew/bin", "/usr/local/bin", HomeDir() / ".local" / "bin"};
    for (const auto& d : dirs) {
        std::error_code ec;
        fs::path p = d / name;
        if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return p.string();
    }
    if (auto p = LookPath(name)) return p->string();
    return {};
}

}  // namespace studio
