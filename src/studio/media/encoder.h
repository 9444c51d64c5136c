#pragma once
// The H.264 encoder the renders use: the hardware one when ffmpeg offers it, else libx264.
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// Whether ffmpeg lists "h264_videotoolbox", asked once per process (false on Linux).
bool HasVideoToolbox();

// Whether an encoder list (ffmpeg -hide_banner -encoders) offers the hardware encoder.
bool ListsVideoToolbox(std::string_view encoders);

// The video encoder arguments for a preview (lighter) or a final render.
std::vector<std::string> VideoCodecArgs(bool preview);
std::vector<std::string> VideoCodecArgsFor(bool hardware, bool preview);

}  // namespace studio
