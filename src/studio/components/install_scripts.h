#pragma once
// The text of the install scripts, run with zsh. The models root reaches them only through the
// MODELS_ROOT variable, never spliced into the text.
#include <string>
#include <string_view>

namespace studio {

// The lines every script starts with: strict mode, the search path, M, HF and the dl/place helpers.
std::string InstallPrelude();
// The component's own steps; empty for an unknown ID.
std::string InstallBody(std::string_view id);

}  // namespace studio
