#pragma once
// The process-wide file-picker hook: empty until the desktop window fills it. Given a dialog
// title it returns the absolute paths the user chose (empty when cancelled).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace studio {

using PickFiles = std::function<std::vector<std::string>(const std::string& title)>;

void SetFilePicker(PickFiles pick);
// Empty when no desktop window exists (browser and MCP modes).
std::optional<PickFiles> FilePicker();

}  // namespace studio
