#include "studio/platform/open.h"

namespace studio::on_linux {

std::vector<std::string> OpenCommand(const std::string& target) { return {"xdg-open", target}; }

std::vector<std::string> RevealCommand(const std::filesystem::path& path) {
    // xdg-open cannot select an item; the folder that holds it is the closest equivalent.
    auto parent = path.parent_path();
    return {"xdg-open", parent.empty() ? path.string() : parent.string()};
}

}  // namespace studio::on_linux
