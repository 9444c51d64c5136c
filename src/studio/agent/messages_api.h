#pragma once
// Turns through the Anthropic Messages API (the "anthropic" provider), over the studio's HTTP
// client. The key (secret "anthropic") travels as x-api-key with anthropic-version 2023-06-01,
// only to the service address.
#include <string>
#include <string_view>

#include "studio/agent/agent.h"

namespace studio {

// https://api.anthropic.com, or ORVALIS_ANTHROPIC_BASE_URL without its trailing "/".
std::string AnthropicBaseURL();

// Models for which the service is asked for its server-side fallback.
bool WantsFallback(std::string_view model);

// One turn: at most 24 calls, the tool-use blocks of each reply run in order.
// "AGENT_TOO_MANY_STEPS", "CLAUDE_HTTP_<status>", "CLAUDE_REFUSED", "CLAUDE_BAD_RESPONSE", or the
// transport error.
Result<> MessagesTurn(TurnInput& t);

}  // namespace studio
