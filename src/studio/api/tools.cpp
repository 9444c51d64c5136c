#include "studio/api/tools.h"

#include "studio/agent/agent.h"
#include "studio/app/server_info.h"
#include "studio/app/studio.h"
#include "studio/bridge/tool_endpoint.h"
#include "studio/core/codes.h"

namespace studio::api {
namespace {

struct ToolReply {
    std::string result;
};

constexpr size_t kMaxNonce = 128;

// The bridge's nonce answered with the proof that this is the studio named in server.json.
void prove(const Request& req, Response& res) {
    std::string nonce = req.Header(kNonceHeader);
    if (nonce.empty() || nonce.size() > kMaxNonce) return;
    res.headers.Set(kProofHeader, StudioProof(ServerToken(), nonce, res.body));
}

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::ToolReply> = std::tuple{
    json::field("result", &api::ToolReply::result),
};

namespace studio::api {

void ListTools(Studio& s, Request& req, Response& res) {
    reply(res, McpTools(s.agent->Tools()));
    prove(req, res);
}

void CallTool(Studio& s, Request& req, Response& res) {
    auto answer = [&]() {
        auto args = ReadJSONValue(req);
        if (!args) return reply(res, args.error());
        if (!args->IsNull() && !args->IsObject()) return reply(res, Error::Of(codes::kBodyInvalid));
        // Only the exact value: a caller that sends "true" or "yes" has not asked for approvals.
        bool approval = req.Header("X-Studio-Approval") == "1";
        auto r = RunTool(s, req.Param("name"), *args, approval);
        if (!r) return reply(res, r.error());
        reply(res, ToolReply{std::move(*r)});
    };
    answer();
    prove(req, res);
}

}  // namespace studio::api
