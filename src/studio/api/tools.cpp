#include "studio/api/tools.h"

#include "studio/agent/agent.h"
#include "studio/app/studio.h"
#include "studio/bridge/tool_endpoint.h"
#include "studio/core/codes.h"

namespace studio::api {
namespace {

struct ToolReply {
    std::string result;
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::ToolReply> = std::tuple{
    json::field("result", &api::ToolReply::result),
};

namespace studio::api {

void ListTools(Studio& s, Request&, Response& res) { reply(res, McpTools(s.agent->Tools())); }

void CallTool(Studio& s, Request& req, Response& res) {
    auto args = ReadJSONValue(req);
    if (!args) return reply(res, args.error());
    if (!args->IsNull() && !args->IsObject()) return reply(res, Error::Of(codes::kBodyInvalid));
    // Only the exact value: a caller that sends "true" or "yes" has not asked for approvals.
    bool approval = req.Header("X-Studio-Approval") == "1";
    auto r = RunTool(s, req.Param("name"), *args, approval);
    if (!r) return reply(res, r.error());
    reply(res, ToolReply{std::move(*r)});
}

}  // namespace studio::api
