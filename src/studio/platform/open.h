#pragma once
// Handing things to the desktop: a link to the default browser or mail program, an item shown in
// the file manager. Started without waiting; the outcome is ignored.
#include <filesystem>
#include <string>
#include <vector>

namespace studio {

namespace on_linux {
std::vector<std::string> OpenCommand(const std::string& target);            // xdg-open
std::vector<std::string> RevealCommand(const std::filesystem::path& path);  // its folder
}  // namespace on_linux
namespace on_macos {
std::vector<std::string> OpenCommand(const std::string& target);            // /usr/bin/open
std::vector<std::string> RevealCommand(const std::filesystem::path& path);  // open -R
}  // namespace on_macos

#ifdef __APPLE__
namespace openhost = on_macos;
#else
namespace openhost = on_linux;
#endif

// The program and arguments that open `target` (a URL or a path).
inline std::vector<std::string> OpenCommand(const std::string& target) { return openhost::OpenCommand(target); }
// The program and arguments that show `path` in the file manager.
inline std::vector<std::string> RevealCommand(const std::filesystem::path& path) {
    return openhost::RevealCommand(path);
}

void OpenDetached(const std::vector<std::string>& argv);

}  // namespace studio
