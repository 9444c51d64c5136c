#include "studio/platform/open.h"

namespace studio::on_linux {

std::vector<std::string> OpenCommand(const std::string& target) { return {"xdg-open", target}; }

std::vector<std::string> RevealCommand(const std::filesystem::path& path) {
    // xdg-open cannot select an item; the folder that holds it is the closest equivalent. A
    // folder written with a trailing slash is still revealed in its parent, not opened itself.
    std::filesystem::path item = path.lexically_normal();
    if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();
    std::filesystem::path parent = item.parent_path();
    return {"xdg-open", parent.empty() ? item.string() : parent.string()};
}

}  // namespace studio::on_linux
