#pragma once
// The per-user folders of the studio. Created (0700, with parents) on every call; creation errors
// are ignored, the path is returned anyway.
#include <filesystem>

namespace studio {

inline constexpr const char* kBundleID = "com.quenmark.studio";

std::filesystem::path SupportDir();
std::filesystem::path LogsDir();

namespace on_linux {
// ${XDG_CONFIG_HOME:-~/.config}/<id> and ${XDG_STATE_HOME:-~/.local/state}/<id>/logs.
std::filesystem::path SupportDir();
std::filesystem::path LogsDir();
}  // namespace on_linux
namespace on_macos {
// ~/Library/Application Support/<id> and ~/Library/Logs/<id>.
std::filesystem::path SupportDir();
std::filesystem::path LogsDir();
}  // namespace on_macos

#ifdef __APPLE__
namespace host = on_macos;
#else
namespace host = on_linux;
#endif
inline std::filesystem::path SupportDir() { return host::SupportDir(); }
inline std::filesystem::path LogsDir() { return host::LogsDir(); }

}  // namespace studio
