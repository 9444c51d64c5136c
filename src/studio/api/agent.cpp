/*
 * Answers the HTTP calls on a project's assistant: reading its state, sending it a message, and
 * resetting, stopping or approving. Each handler takes the project id from the request, passes the
 * work to the agent held by Studio, and replies with the result or the first error. Bodies and
 * replies are small structs whose JSON keys come from the fields specialisations, which stand
 * outside studio::api because a specialisation must be declared in a namespace enclosing its
 * template.
 */
#include "studio/api/agent.h"

#include "studio/agent/agent.h"
#include "studio/app/studio.h"
#include "studio/core/codes.h"
#include "studio/projects/project_store.h"

namespace studio::api {
namespace {

struct AgentMessage {
    std::string message;
};
// The decision starts as a refusal, so an approval has to be stated.
struct AgentDecision {
    std::string id;
    bool ok = false;
};

struct Ok {
    bool ok = true;
};
struct ApprovalResult {
    std::string result;
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::AgentMessage> = std::tuple{
    json::field("message", &api::AgentMessage::message),
};
template <>
inline constexpr auto studio::json::fields<studio::api::AgentDecision> = std::tuple{
    json::field("id", &api::AgentDecision::id),
    json::field("ok", &api::AgentDecision::ok),
};
template <>
inline constexpr auto studio::json::fields<studio::api::Ok> = std::tuple{
    json::field("ok", &api::Ok::ok),
};
template <>
inline constexpr auto studio::json::fields<studio::api::ApprovalResult> = std::tuple{
    json::field("result", &api::ApprovalResult::result),
};

namespace studio::api {

void GetAgentState(Studio& s, Request& req, Response& res) {
    std::string id = req.Param("id");
    if (auto dir = s.projects->Dir(id); !dir) return reply(res, dir.error());
    auto tail = ParseQueryInt(req.Query("tail"));
    // A tail that is missing, unreadable or out of range gives the default, not an error or the
    // nearest bound.
    int n = tail && *tail >= 1 && *tail <= Agent::kMaxTail ? static_cast<int>(*tail) : Agent::kDefaultTail;
    reply(res, s.agent->State(id, n));
}

void SendAgentMessage(Studio& s, Request& req, Response& res) {
    AgentMessage in;
    if (auto r = ReadJSON(req, in); !r) return reply(res, r.error());
    if (auto r = s.agent->Send(req.Param("id"), in.message); !r) return reply(res, r.error());
    // 202 says the message was accepted, not that the assistant has answered.
    reply(res, Ok{}, 202);
}

void ActOnAgent(Studio& s, Request& req, Response& res) {
    std::string id = req.Param("id");
    if (auto dir = s.projects->Dir(id); !dir) return reply(res, dir.error());
    std::string action = req.Param("action");
    if (action == "reset") {
        s.agent->Reset(id);
        return reply(res, Ok{});
    }
    if (action == "stop") {
        s.agent->Stop(id);
        return reply(res, Ok{});
    }
    // Only an approval carries a body, so it is read after the other actions have returned.
    if (action != "approve") return reply(res, Error::Of(codes::kActionUnknown));
    AgentDecision in;
    if (auto r = ReadJSON(req, in); !r) return reply(res, r.error());
    auto r = s.agent->Approve(id, in.id, in.ok);
    if (!r) return reply(res, r.error());
    reply(res, ApprovalResult{*r});
}

}  // namespace studio::api
