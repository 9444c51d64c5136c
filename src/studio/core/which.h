#pragma once
// The search for outside programs (ffmpeg, rclone, claude, pdftotext...) that every subsystem uses.
#include <string>
#include <string_view>

namespace studio {

// The path of the program, or empty text: first an existing non-folder entry in
// /opt/homebrew/bin, /usr/local/bin and ~/.local/bin, in this order, then the search path.
std::string Which(std::string_view name);

}  // namespace studio
