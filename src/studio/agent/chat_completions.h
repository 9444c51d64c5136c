#pragma once
// Turns through any service that speaks the OpenAI chat-completions protocol with function tools:
// the "openai" provider and the local model. Also home of the assistant's system prompt, which
// every provider sends.
#include <string>
#include <string_view>

#include "studio/agent/agent.h"

namespace studio {

// 1900 bytes, no final line feed.
std::string_view SystemPrompt();

struct ChatService {
    std::string baseURL;  // ends before "/chat/completions"
    std::string key;      // no Authorization header when empty
    std::string model;
    std::string caFile;    // trusted roots for this service only; the usual ones when empty
    size_t maxReply = 0;   // bound of one reply; the client's own when 0
    std::string hostName;  // a model host: a transport failure is "HOST_UNREACHABLE: <name>: …"
};

// One turn: at most 24 requests, the tools of each answer run in order. "AGENT_TOO_MANY_STEPS",
// "LLM_HTTP_<status>: <first 500 bytes>", "LLM_BAD_RESPONSE", or the transport error.
Result<> ChatCompletionsTurn(TurnInput& t, const ChatService& service);

// Removes <think>…</think> blocks (an unclosed one cuts the rest) and trims the text.
std::string StripThink(std::string_view text);

}  // namespace studio
