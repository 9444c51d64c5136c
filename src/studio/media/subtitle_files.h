#pragma once
// A render's subtitles on disk: the SubRip and WebVTT files beside its video, and the pass that
// burns them into the picture.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/jobs/job_ctx.h"
#include "studio/media/subtitles.h"

namespace studio {

// The cue files of one render: written under names of its own first, so that a render that
// fails leaves those of the previous render of the same video as they were.
class Sidecars {
  public:
    // Writes the cues' SubRip and WebVTT texts beside `video` under hidden scratch names;
    // without cues, writes nothing.
    static Result<Sidecars> Stage(const std::filesystem::path& video, const std::vector<Cue>& cues);
    Sidecars(Sidecars&& other) noexcept;
    Sidecars& operator=(Sidecars&&) = delete;
    ~Sidecars();  // removes what was staged and not committed

    // The staged WebVTT file; empty without cues.
    const std::filesystem::path& Vtt() const { return staged_[1]; }

    // Moves the staged files onto the video's name with ".srt" and ".vtt"; without cues, removes
    // the files an earlier render left under those names. Returns the files now beside the video.
    Result<std::vector<std::filesystem::path>> Commit();

  private:
    Sidecars() = default;
    std::filesystem::path video_;
    std::vector<std::filesystem::path> staged_{2};  // .srt, .vtt
};

// The subtitles filter that draws the cue file on a picture of that size: lines about as wide
// as the picture allows for 42 characters, an outline that reads on any background, kept clear of
// the bottom edge where phone players put their controls.
std::string SubtitlesFilter(const std::filesystem::path& cues, int width, int height);

// Re-encodes `video` into `out` with the cues of the WebVTT file drawn on its picture (final
// encoder settings); the sound is copied. WebVTT rather than SubRip, as ffmpeg reads its escapes
// and keeps braces from being taken for styling. Progress: `parse` of ffmpeg's output. Errors:
// the run's.
Result<> BurnSubtitles(JobCtx& ctx, const std::string& ffmpeg, const std::filesystem::path& video,
                       const std::filesystem::path& vtt, const std::filesystem::path& out, int width, int height,
                       const ProgressParser& parse);

}  // namespace studio
