#pragma once
// The three fixed ComfyUI node graphs the local engines run: image editing ("qwen-edit"),
// image-to-video ("wan-a14b") and music ("ace-step").
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/json_fields.h"

namespace studio {

// One node: its class and its inputs (constants, or links written as [node id, output index]).
struct ComfyNode {
    std::string classType;
    json::Value inputs = json::Value::MakeObject();
};

// Node ID to node, as POST /prompt takes it.
using Workflow = std::map<std::string, ComfyNode>;

// Still image from a prompt and up to three uploaded reference images (the rest are ignored).
// `fast` adds the 4-step Lightning LoRA.
Workflow QwenEditWorkflow(std::string_view prompt, const std::vector<std::string>& refs, int width, int height,
                          int64_t seed, bool fast, std::string_view prefix);

// Video from an uploaded start image: two 14B models sampled in two stages of one 4-step schedule.
Workflow WanA14BWorkflow(std::string_view startImage, std::string_view prompt, std::string_view negative, int width,
                         int height, int length, int64_t seed, std::string_view prefix);

// Music from tags and lyrics; empty lyrics make an instrumental, a tempo below 1 means 110.
Workflow AceStepWorkflow(std::string_view tags, std::string_view lyrics, int bpm, int64_t seed, std::string_view prefix,
                         double seconds);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ComfyNode> = std::tuple{
    json::field("class_type", &ComfyNode::classType),
    json::field("inputs", &ComfyNode::inputs),
};
