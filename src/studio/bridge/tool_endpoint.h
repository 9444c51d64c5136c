#pragma once
// The tool catalogue for callers outside the assistant's turns (the MCP bridge, Claude Code): two
// tools that need no project, the project as an explicit argument of every other tool, each call
// recorded in the project's chat, and paid calls parked for approval only when the caller asks.
#include <string>
#include <string_view>
#include <vector>

#include "studio/agent/tool.h"
#include "studio/core/error.h"
#include "studio/core/json.h"
#include "studio/core/json_fields.h"

namespace studio {

struct Studio;

struct ToolSpec {
    std::string name;
    std::string description;
    json::Value inputSchema;  // {"type":"object","properties":…,"required":…}
};

// Fifteen tools: list_projects, create_project, then the assistant's catalogue (AgentTools) in
// its order, each with the project as its first, required argument.
std::vector<ToolSpec> McpTools(const std::vector<Tool>& catalogue);

// Runs one tool: "PROJECT_NOT_FOUND" (looked up before the name), "TOOL_UNKNOWN", or the tool's
// own result and error unchanged. With `approval`, a paid call is parked and the waiting text is
// the result.
Result<std::string> RunTool(Studio& studio, std::string_view name, const json::Value& args, bool approval);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ToolSpec> = std::tuple{
    json::field("name", &ToolSpec::name),
    json::field("description", &ToolSpec::description),
    json::field("inputSchema", &ToolSpec::inputSchema),
};
