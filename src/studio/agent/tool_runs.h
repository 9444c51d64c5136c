#pragma once
// The run functions of the catalogue's tools, one per tool, shared by the catalogue file and the
// files that hold them (project tools, job tools).
#include <string>
#include <string_view>

#include "studio/core/error.h"
#include "studio/core/json.h"

namespace studio {

struct Studio;

namespace tools {

using Input = json::Value;

Result<std::string> GetProject(Studio& s, std::string_view project, const Input& in);
Result<std::string> SearchKnowledge(Studio& s, std::string_view project, const Input& in);
Result<std::string> ListMedia(Studio& s, std::string_view project, const Input& in);
Result<std::string> UpdateBible(Studio& s, std::string_view project, const Input& in);
Result<std::string> UpsertShot(Studio& s, std::string_view project, const Input& in);
Result<std::string> GenerateImage(Studio& s, std::string_view project, const Input& in);
Result<std::string> GenerateShot(Studio& s, std::string_view project, const Input& in);
Result<std::string> GenerateAudio(Studio& s, std::string_view project, const Input& in);
Result<std::string> ExtractFrames(Studio& s, std::string_view project, const Input& in);
Result<std::string> SetTimeline(Studio& s, std::string_view project, const Input& in);
Result<std::string> SetAudio(Studio& s, std::string_view project, const Input& in);
Result<std::string> Render(Studio& s, std::string_view project, const Input& in);
Result<std::string> JobStatus(Studio& s, std::string_view project, const Input& in);

}  // namespace tools
}  // namespace studio
