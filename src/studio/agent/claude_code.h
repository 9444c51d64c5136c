#pragma once
// Turns through the Claude Code command-line tool (the "claude-code" provider): one claude process
// per turn, under the user's own Claude Code login, with this executable in MCP mode as its only
// tool server. Claude Code keeps the conversation; the studio keeps its id per project and resumes
// it. Tool calls come back through the tool endpoint, which records them and parks paid ones.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/agent/agent.h"

namespace studio {

inline constexpr std::string_view kClaudeSessionFile = "claude-code-session";     // in the project's .studio
inline constexpr std::string_view kClaudeMcpConfigFile = "claude-code-mcp.json";  // in SupportDir
inline constexpr size_t kClaudeMaxLine = 16 << 20;  // an event line longer than this ends the reading
inline constexpr size_t kClaudeErrorBytes = 500;

struct ClaudeCodeOptions {
    // The executable the MCP configuration names, run with --mcp; the running one when empty.
    std::filesystem::path mcpCommand;
};

// The content of the MCP configuration file.
std::string ClaudeMcpConfig(const std::filesystem::path& command);
// The system prompt with the project's id and the rule to use only the studio's tools.
std::string ClaudeAppendedPrompt(std::string_view project);
// The arguments after the program name; `resume` is the resume file's content (blank: none), and
// `maxBudgetUsd` what the turn may spend, for the tool to stop at. The user's message is not among
// them: it goes to the tool's standard input.
std::vector<std::string> ClaudeArgs(const std::filesystem::path& mcpConfig, std::string_view project,
                                    std::string_view resume, std::optional<double> maxBudgetUsd = std::nullopt);
// The studio's environment without the Anthropic credentials, with ORVALIS_APPROVAL=1.
std::vector<std::string> ClaudeEnv(const std::vector<std::string>& environ);

// One turn. "CLAUDE_CODE_MISSING", "CLAUDE_CODE_ERROR: <at most 500 bytes>", the configuration
// or start error, "AGENT_TIMEOUT" at the turn's time limit, "BUDGET_EXCEEDED" when the tool stopped
// at the turn cap; nothing after Stop. The cost the tool reports is the turn's ledger entry.
Result<> ClaudeCodeTurn(TurnInput& t, const ClaudeCodeOptions& opts = {});

}  // namespace studio
