// The tools that start generation, frame and render jobs, and the knowledge search.
#include <algorithm>

#include "studio/agent/tool.h"
#include "studio/agent/tool_inputs.h"
#include "studio/agent/tool_runs.h"
#include "studio/config/settings.h"
#include "studio/generate/audio_generation.h"
#include "studio/generate/frame_extraction.h"
#include "studio/generate/image_generation.h"
#include "studio/generate/shot_generation.h"
#include "studio/knowledge/search.h"
#include "studio/media/montage_render.h"

namespace studio::tools {
namespace {

// Turns tool calls into jobs and answers with their ids, without waiting for the output; the
// knowledge search is the exception and returns its passages directly. Each function decodes its
// arguments, calls the studio function that does the work, and passes a failure on through TRY.
// Replies for cloud jobs go through paidReply, which adds money figures from the ledger.
std::string jobReply(const Job& j) { return json::Value::MakeObject({{"job", j.id}}).Dump(); }

// A paid job's reply also says what it is estimated to cost and what remains under the caps, so
// that a model can plan the rest of its work within the budget.
std::string paidReply(const ToolDeps& s, std::string_view project, const Job& j) {
    // Local jobs, and setups without a ledger, get the plain id.
    if (!j.cloud || !s.ledger) return jobReply(j);
    auto v = json::Value::MakeObject({{"job", j.id}, {"estimate", j.estimate}, {"currency", j.currency}});
    auto left = s.ledger->QuoteOf({.project = std::string(project)});
    // Held at 0, so a budget overrun by 0.40 is told to the model as 0 left. Without a cap the key
    // is absent.
    if (left.capped) v.Set("remaining", std::max(0.0, left.remaining));
    return v.Dump();
}

}  // namespace

// The limit is clamped as a 64-bit number before it is narrowed to int, so 5000000000 becomes 1000
// instead of wrapping round. A missing limit reads as 0.
Result<std::string> SearchKnowledge(const ToolDeps& s, std::string_view project, const Input& in) {
    // The search applies its own default outside 1 to 12.
    int limit = static_cast<int>(std::clamp<int64_t>(WholeNum(in, "limit"), -1, 1000));
    std::string query = Text(in, "query");
    TRY(CheckQuery(query, "query"));
    return json::Encode(studio::SearchKnowledge(*s.projects, project, query, limit));
}

Result<std::string> GenerateImage(const ToolDeps& s, std::string_view project, const Input& in) {
    // The studio:: prefix picks the generator outside this namespace, not this function of the
    // same name.
    return paidReply(s, project, TRY(studio::GenerateImage(s, project, FromInput<ImageParams>(in))));
}

Result<std::string> GenerateShot(const ToolDeps& s, std::string_view project, const Input& in) {
    return paidReply(s, project, TRY(studio::GenerateShot(s, project, Text(in, "shot_id"))));
}

Result<std::string> GenerateAudio(const ToolDeps& s, std::string_view project, const Input& in) {
    return paidReply(s, project, TRY(studio::GenerateAudio(s, project, FromInput<AudioParams>(in))));
}

Result<std::string> ExtractFrames(const ToolDeps& s, std::string_view project, const Input& in) {
    // Negative times are passed on as they are.
    std::vector<double> times;
    for (auto& t : in["times"].Items())
        if (t.IsNumber()) times.push_back(t.Number());
    return jobReply(TRY(studio::ExtractFrames(s, project, Text(in, "path"), times, Text(in, "folder"))));
}

Result<std::string> Render(const ToolDeps& s, std::string_view project, const Input& in) {
    // Any kind other than exactly "final" gives a preview, the cheaper render.
    bool preview = Text(in, "kind") != "final";
    if (Flag(in, "all")) {
        RenderBatch batch = RenderAll(*s.projects, *s.jobs, project, preview, RenderMemoryBytes(s.cfg->Get()));
        if (batch.error) return std::unexpected(*batch.error);
        json::Value ids = json::Value::MakeArray();
        for (auto& j : batch.jobs) ids.Push(j.id);
        return json::Value::MakeObject({{"jobs", std::move(ids)}}).Dump();
    }
    return jobReply(
        TRY(RenderMontage(*s.projects, *s.jobs, project, preview, Text(in, "lang"), RenderMemoryBytes(s.cfg->Get()))));
}

}  // namespace studio::tools
