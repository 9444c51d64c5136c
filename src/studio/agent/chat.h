#pragma once
// The records of a conversation: the chat history the interface shows (and assistant.json keeps),
// the state reply, and the paid calls that wait for the user's decision.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/json.h"
#include "studio/core/json_fields.h"
#include "studio/core/time.h"
#include "studio/ledger/ledger.h"

namespace studio {

struct ChatEntry {
    std::string role;   // "user", "assistant", "tool", "approval" or "error"
    std::string text;   // the message, the tool result, or the approval state
    std::string tool;   // tool and approval entries
    std::string input;  // the tool input as compact JSON, keys sorted
    Time at;
    std::string pending;  // the approval id while the decision is awaited
    // An approval's estimate and what the caps leave after it, as the model was told; the
    // interface words it in its own language.
    std::optional<Ledger::Quote> quote;
};

struct AgentState {
    bool running = false;
    std::string provider, model;
    int64_t total = 0;               // every entry in memory
    std::vector<ChatEntry> entries;  // the newest ones, oldest first
    bool ready = false;
    std::string reason;  // why it is not ready
};

struct PendingCall {
    std::string id, tool;
    json::Value input;
    Time created;
};

// The result cuts: what the chat entry keeps, and what the model receives. Cuts fall on the start
// of a UTF-8 character.
inline constexpr size_t kChatResultBytes = 300;
inline constexpr size_t kModelResultBytes = 30000;
std::string CutForChat(std::string_view result);
std::string CutForModel(std::string_view result);

// The tool input a chat entry keeps: its compact JSON with sorted keys (SortedJSON), cut like a
// result, so that a call with megabytes of arguments does not grow the chat file by as much. The
// call itself (and a parked one) runs with the whole input.
inline constexpr size_t kChatInputBytes = 1000;
std::string InputForChat(const json::Value& input);

// Compact JSON with the keys of every object sorted, as chat entries show tool inputs.
std::string SortedJSON(const json::Value& v);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ChatEntry> = std::tuple{
    json::field("role", &ChatEntry::role),
    json::field("text", &ChatEntry::text),
    json::field("tool", &ChatEntry::tool, json::omitEmpty),
    json::field("input", &ChatEntry::input, json::omitEmpty),
    json::field("at", &ChatEntry::at),
    json::field("pending", &ChatEntry::pending, json::omitEmpty),
    json::field("quote", &ChatEntry::quote, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::AgentState> = std::tuple{
    json::field("running", &AgentState::running),
    json::field("provider", &AgentState::provider),
    json::field("model", &AgentState::model),
    json::field("total", &AgentState::total),
    json::field("entries", &AgentState::entries),
    json::field("ready", &AgentState::ready),
    json::field("reason", &AgentState::reason, json::omitEmpty),
};
