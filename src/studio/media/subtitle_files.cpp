#include "studio/media/subtitle_files.h"

#include <algorithm>

#include <fmt/format.h>

#include "studio/core/fs.h"
#include "studio/media/encoder.h"
#include "studio/media/ffmpeg.h"
#include "studio/projects/incoming.h"

namespace studio {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kExtensions[] = {".srt", ".vtt"};

fs::path beside(const fs::path& video, std::string_view ext) {
    fs::path p = video;
    return p.replace_extension(ext);
}

// ffmpeg reads a filter's text twice: as part of the graph, then as the filter's options. A
// value is escaped for the second reading, the whole for the first.
std::string escaped(std::string_view s, std::string_view specials) {
    std::string out;
    for (char c : s) {
        if (specials.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}
std::string optionValue(std::string_view v) { return escaped(v, "\\':"); }
std::string graphText(std::string_view v) { return escaped(v, "\\'[],;"); }

}  // namespace

Result<Sidecars> Sidecars::Stage(const fs::path& video, const std::vector<Cue>& cues) {
    Sidecars s;
    s.video_ = video;
    if (cues.empty()) return s;
    const std::string texts[] = {SrtText(cues), VttText(cues)};
    for (size_t i = 0; i < 2; ++i) {
        fs::path tmp = ScratchPath(video, kExtensions[i]);
        s.staged_[i] = tmp;  // removed by the destructor even when the write fails half-way
        TRY(ReplaceFile(tmp.string() + ".part", tmp, texts[i], 0644));
    }
    return s;
}

Sidecars::Sidecars(Sidecars&& other) noexcept
    : video_(std::move(other.video_)), staged_(std::exchange(other.staged_, std::vector<fs::path>(2))) {}

Sidecars::~Sidecars() {
    std::error_code ec;
    for (auto& p : staged_)
        if (!p.empty()) fs::remove(p, ec);
}

Result<std::vector<fs::path>> Sidecars::Commit() {
    std::vector<fs::path> out;
    for (size_t i = 0; i < 2; ++i) {
        fs::path final = beside(video_, kExtensions[i]);
        std::error_code ec;
        if (staged_[i].empty()) {
            // No cue this time: the files of an earlier render would show another film's text.
            fs::remove(final, ec);
            if (ec) return Failf("remove {}: {}", final.string(), ec.message());
            continue;
        }
        fs::rename(staged_[i], final, ec);
        if (ec) return Failf("rename {}: {}", final.string(), ec.message());
        staged_[i].clear();
        out.push_back(final);
    }
    return out;
}

std::string SubtitlesFilter(const fs::path& cues, int width, int height) {
    // Sizes are in the text renderer's own units (288 to the picture's height): 16 is its
    // default, about right across a wide picture; an upright one needs a smaller type for 42
    // characters to fit its width.
    int size = height > 0 ? std::clamp(14 * width / height, 4, 16) : 16;
    std::string style = fmt::format("FontSize={},Outline=1.5,Shadow=0,MarginV=24", size);
    return "subtitles=" + graphText("filename=" + optionValue(cues.string()) + ":force_style=" + optionValue(style));
}

Result<> BurnSubtitles(JobCtx& ctx, const std::string& ffmpeg, const fs::path& video, const fs::path& vtt,
                       const fs::path& out, int width, int height, const ProgressParser& parse) {
    std::vector<std::string> a = {"-v",   "error", "-stats", "-y",   "-i",  video.string(),
                                  "-map", "0:v",   "-map",   "0:a?", "-vf", SubtitlesFilter(vtt, width, height)};
    for (auto& arg : VideoCodecArgs(false)) a.push_back(arg);
    a.insert(a.end(), {"-c:a", "copy", "-movflags", "+faststart", out.string()});
    return RunInJob(ctx, Command{.program = ffmpeg, .args = std::move(a)}, parse);
}

}  // namespace studio
