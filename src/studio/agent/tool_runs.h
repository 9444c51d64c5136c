#pragma once
// The run functions of the catalogue's tools, one per tool, shared by the catalogue file and the
// files that hold them (project tools, job tools).
#include <string>
#include <string_view>

#include "studio/core/error.h"
#include "studio/agent/tool.h"
#include "studio/core/json.h"

namespace studio {

namespace tools {

using Input = json::Value;

Result<std::string> GetProject(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> SearchKnowledge(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> ListMedia(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> UpdateBible(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> UpsertShot(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> GenerateImage(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> GenerateShot(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> GenerateAudio(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> ExtractFrames(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> SetTimeline(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> SetAudio(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> Render(const ToolDeps& s, std::string_view project, const Input& in);
Result<std::string> JobStatus(const ToolDeps& s, std::string_view project, const Input& in);

}  // namespace tools
}  // namespace studio
