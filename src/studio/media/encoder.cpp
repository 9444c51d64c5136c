/*
 * Chooses ffmpeg's H.264 arguments from a single look at its encoder list, with the choice by flag
 * kept apart so that both outcomes can be had on any machine.
 */
#include "studio/media/encoder.h"

#include <mutex>

#include "studio/core/process.h"
#include "studio/media/ffmpeg.h"

namespace studio {

bool ListsVideoToolbox(std::string_view encoders) {
    return encoders.find("h264_videotoolbox") != std::string_view::npos;
}

bool HasVideoToolbox() {
    static std::once_flag once;
    static bool found = false;
    std::call_once(once, [] {
        std::string bin = FFmpegPath();
        if (bin.empty()) return;
        // The encoder list is the one run without the common "-v error -y".
        auto run = RunLimited(Command{.program = bin, .args = {"-hide_banner", "-encoders"}}, true, kProbeTimeLimit);
        // A missing ffmpeg or a failed or timed-out run leaves this false for the life of the
        // process, so renders use libx264.
        found = run && ListsVideoToolbox(run->out);
    });
    return found;
}

std::vector<std::string> VideoCodecArgsFor(bool hardware, bool preview) {
    // The hardware encoder is given a bit rate, libx264 a CRF, where lower means better quality.
    if (hardware)
        return {"-c:v", "h264_videotoolbox", "-b:v",   preview ? "4M" : "14M", "-profile:v",
                "high", "-pix_fmt",          "yuv420p"};
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", preview ? "26" : "17", "-pix_fmt", "yuv420p"};
}

std::vector<std::string> VideoCodecArgs(bool preview) { return VideoCodecArgsFor(HasVideoToolbox(), preview); }

}  // namespace studio
