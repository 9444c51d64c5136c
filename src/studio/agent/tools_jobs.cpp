// The tools that start generation, frame and render jobs, and the knowledge search.
#include <algorithm>

#include "studio/agent/tool.h"
#include "studio/agent/tool_runs.h"
#include "studio/app/studio.h"
#include "studio/knowledge/search.h"

namespace studio::tools {
namespace {

// The operation behind the tool is not part of this build yet: the model is told so plainly.
Result<std::string> unavailable(std::string_view what) {
    return Fail("OPERATION_UNAVAILABLE: " + std::string(what) + " is not available in this studio yet");
}

}  // namespace

Result<std::string> SearchKnowledge(Studio& s, std::string_view project, const Input& in) {
    // The search applies its own default outside 1 to 12.
    auto passages = studio::SearchKnowledge(*s.projects, project, Text(in, "query"), static_cast<int>(std::clamp<int64_t>(WholeNum(in, "limit"), -1, 1000)));
    return json::Encode(passages);
}
Result<std::string> GenerateImage(Studio&, std::string_view, const Input&) { return unavailable("image generation"); }
Result<std::string> GenerateShot(Studio&, std::string_view, const Input&) { return unavailable("shot generation"); }
Result<std::string> GenerateAudio(Studio&, std::string_view, const Input&) { return unavailable("audio generation"); }
Result<std::string> ExtractFrames(Studio&, std::string_view, const Input&) { return unavailable("frame extraction"); }
Result<std::string> Render(Studio&, std::string_view, const Input&) { return unavailable("montage rendering"); }

}  // namespace studio::tools
