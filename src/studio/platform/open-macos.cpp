/*
 * Builds the argument vectors for the macOS open tool, where -R selects the item in Finder.
 */
#include "studio/platform/open.h"

namespace studio::on_macos {

std::vector<std::string> OpenCommand(const std::string& target) { return {"/usr/bin/open", target}; }

std::vector<std::string> RevealCommand(const std::filesystem::path& path) {
    return {"/usr/bin/open", "-R", path.string()};
}

}  // namespace studio::on_macos
