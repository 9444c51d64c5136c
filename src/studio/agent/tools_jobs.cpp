// The tools that start generation, frame and render jobs, and the knowledge search.
#include "studio/agent/tool.h"
#include "studio/agent/tool_runs.h"
#include "studio/app/studio.h"

namespace studio::tools {
namespace {

// The operation behind the tool is not part of this build yet: the model is told so plainly.
Result<std::string> unavailable(std::string_view what) {
    return Fail("OPERATION_UNAVAILABLE: " + std::string(what) + " is not available in this studio yet");
}

}  // namespace

Result<std::string> SearchKnowledge(Studio&, std::string_view, const Input&) { return unavailable("knowledge search"); }
Result<std::string> GenerateImage(Studio&, std::string_view, const Input&) { return unavailable("image generation"); }
Result<std::string> GenerateShot(Studio&, std::string_view, const Input&) { return unavailable("shot generation"); }
Result<std::string> GenerateAudio(Studio&, std::string_view, const Input&) { return unavailable("audio generation"); }
Result<std::string> ExtractFrames(Studio&, std::string_view, const Input&) { return unavailable("frame extraction"); }
Result<std::string> Render(Studio&, std::string_view, const Input&) { return unavailable("montage rendering"); }

}  // namespace studio::tools
