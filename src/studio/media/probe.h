#pragma once
// What the studio asks of a media file without changing it: its length (cached per file version
// for the life of the process) and the content key that names everything derived from it.
#include <filesystem>
#include <string>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

// The duration in seconds of the file at the absolute path, 0 when it cannot be measured (no
// ffprobe, an image, an unreadable or undecodable file). Never fails.
double Duration(const std::filesystem::path& path);

// The same, with the reason when it cannot be measured: "MEDIA_UNREADABLE: …" for a file ffprobe
// refuses (not a container of ordinary media, see MediaInput), ffprobe's failure for one it cannot
// read, "FFMPEG_MISSING", "FILE_NOT_FOUND". An image measures 0. Successes are cached with
// Duration's.
Result<double> ProbeDuration(const std::filesystem::path& path);

// The first 24 hex digits of SHA-256 over path, size, modification time and variant; empty when
// the file cannot be examined. A rewritten file, or another variant, gets another key.
std::string CacheKey(const std::filesystem::path& path, std::string_view variant);

}  // namespace studio
