/*
 * Holds the table that maps a provider id to three functions: one names the model, one says why a
 * turn cannot start, one runs the turn. ProviderOf picks the row; a caller can ask its unready
 * function first, where an empty text means ready, then call turn with the same settings. The
 * "local" row covers two cases, and its three functions all switch on whether agentModelHost is
 * empty, so they must change together.
 */
#include "studio/agent/providers.h"

#include <algorithm>
#include <array>

#include "studio/agent/chat_completions.h"
#include "studio/agent/claude_code.h"
#include "studio/agent/messages_api.h"
#include "studio/config/secrets.h"
#include "studio/core/codes.h"
#include "studio/generate/generation.h"
#include "studio/services/model_hosts.h"
#include "studio/services/services.h"

namespace studio {
namespace {

// 16 << 20 is 16,777,216 bytes; hostTurn alone passes this limit.
constexpr size_t kMaxHostReply = size_t(16) << 20;  // one chat reply of a model host

// With a model host chosen, the local model folder is not checked at all: the host need only be
// listed and enabled. Whether it answers shows only during the turn.
std::string localUnready(const Settings& s) {
    if (!s.agentModelHost.empty()) {
        auto h = std::ranges::find(s.modelHosts, s.agentModelHost, &EngineHost::id);
        if (h == s.modelHosts.end()) return Error::Of(codes::kHostNotFound).text;
        return h->enabled ? "" : Error::Of(codes::kHostOff, h->name).text;
    }
    auto r = Require(s.modelsRoot, {"llm-env", s.agentLocalModel});
    return r ? "" : r.error().text;
}

std::string openaiUnready(const Settings& s) {
    if (GetSecret("agent-openai").empty() && !s.agentBaseUrl.starts_with("http://127.0.0.1"))
        return Error::Of(codes::kAPIKeyMissing, "agent-openai").text;
    return "";
}

std::string anthropicUnready(const Settings&) {
    return GetSecret("anthropic").empty() ? Error::Of(codes::kAPIKeyMissing, "anthropic").text : "";
}

std::string claudeCodeUnready(const Settings&) {
    return ClaudeExecutable().empty() ? Error::Of(codes::kClaudeCodeMissing).text : "";
}

// A model server on another machine chosen in the settings; it costs nothing, as the studio's own.
Result<> hostTurn(TurnInput& t) {
    ModelHosts& hosts = t.agent.Deps().services->ModelServers();
    ModelPeer p = TRY(hosts.Chosen(t.settings, t.ctx.Done()));
    auto r = ChatCompletionsTurn(t, {.baseURL = p.base,
                                     .key = p.token,
                                     .model = p.model,
                                     .caFile = p.caFile,
                                     .maxReply = kMaxHostReply,
                                     .hostName = p.name});
    // Only an unreachable host is marked offline; other errors leave its state alone. Either way
    // the caller gets the error.
    if (!r && r.error().Is(codes::kHostUnreachable)) hosts.MarkOffline(p.id, r.error().text);
    return r;
}

// The studio's own language-model server, started when needed, or the model host chosen.
Result<> localTurn(TurnInput& t) {
    if (!t.settings.agentModelHost.empty()) return hostTurn(t);
    auto llm = t.agent.Deps().services->Find("assistant");
    if (!llm) return Fail(codes::kLLMUnavailable);
    std::string base = TRY(llm->Address(t.ctx.Done()));
    return ChatCompletionsTurn(t, {.baseURL = base, .model = "default"});
}

Result<> openaiTurn(TurnInput& t) {
    // A copy, so trimming every trailing "/" leaves the turn's settings unchanged.
    std::string base = t.settings.agentBaseUrl;
    while (base.ends_with('/')) base.pop_back();
    return ChatCompletionsTurn(t, {.baseURL = base, .key = GetSecret("agent-openai"), .model = t.settings.agentModel});
}

Result<> claudeCodeTurn(TurnInput& t) { return ClaudeCodeTurn(t); }

std::string agentModel(const Settings& s) { return s.agentModel; }

// The model folder of this machine, or the model server's model and name.
std::string localModel(const Settings& s) {
    if (s.agentModelHost.empty()) return s.agentLocalModel;
    // A host no longer listed is shown by its id. Model "m" on host "Desk" gives "m · Desk";
    // without a model, just "Desk".
    auto h = std::ranges::find(s.modelHosts, s.agentModelHost, &EngineHost::id);
    std::string host = h == s.modelHosts.end() ? s.agentModelHost : h->name;
    return s.agentHostModel.empty() ? host : s.agentHostModel + " · " + host;
}

// The array size comes from kAgentProviders, so a forgotten row would be left with an empty id and
// null functions; sameNames catches that when compiled.
constexpr std::array<Provider, kAgentProviders.size()> kProviders = {{
    {"local", localModel, localUnready, localTurn},
    {"openai", agentModel, openaiUnready, openaiTurn},
    {"anthropic", agentModel, anthropicUnready, MessagesTurn},
    {"claude-code", agentModel, claudeCodeUnready, claudeCodeTurn},
}};

constexpr bool sameNames() {
    for (size_t i = 0; i < kProviders.size(); ++i)
        if (kProviders[i].id != kAgentProviders[i]) return false;
    return true;
}
static_assert(sameNames(), "one row per provider the settings accept, in their order");

}  // namespace

std::span<const Provider> Providers() { return kProviders; }

// The reference points into the static table and stays valid. The fallback is row 0, so reordering
// the providers changes it.
const Provider& ProviderOf(std::string_view id) {
    for (auto& p : kProviders)
        if (p.id == id) return p;
    return kProviders[0];
}

}  // namespace studio
