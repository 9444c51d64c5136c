#pragma once
// Previews derived from project media (thumbnails, waveforms), cached on disk under the source's
// content key, and the still frames and contact sheets that generation takes from videos.
#include <filesystem>
#include <functional>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

class CancelSignal;

inline constexpr std::string_view kThumbVariant = "thumb360";
inline constexpr std::string_view kWaveVariant = "wave1600";

// ".studio/cache" in the project folder.
std::filesystem::path PreviewCacheDir(const std::filesystem::path& projectDir);

using PreviewWriter = std::function<Result<>(const std::filesystem::path& tmp)>;

// The cached preview of `source` for the variant, made with `write` when missing: at most once at
// a time per preview, never left half-written under its final name. Errors: "FFMPEG_MISSING",
// "FILE_NOT_FOUND", or the writer's.
Result<std::filesystem::path> Derived(const std::filesystem::path& projectDir, const std::filesystem::path& source,
                                      std::string_view variant, std::string_view ext, const PreviewWriter& write);

// A JPEG 360 pixels wide: half a second into a video, the image itself otherwise.
Result<std::filesystem::path> Thumbnail(const std::filesystem::path& projectDir, const std::filesystem::path& source);
// A white-on-transparent PNG of 1600 by 120 pixels of the whole sound.
Result<std::filesystem::path> Waveform(const std::filesystem::path& projectDir, const std::filesystem::path& source);

// Both run inside jobs: `cancel`, the job's signal, stops ffmpeg ("CANCELLED").
// One JPEG of 6 by 4 frames, 240 pixels wide, one every `interval` seconds (0.25 s when 0 or less).
Result<> ContactSheet(const std::filesystem::path& video, const std::filesystem::path& out, double interval,
                      const CancelSignal* cancel = nullptr);

// The frame at `seconds`, counted from the end when negative, as an image (format from `out`).
Result<> ExtractFrame(const std::filesystem::path& video, const std::filesystem::path& out, double seconds,
                      const CancelSignal* cancel = nullptr);

}  // namespace studio
