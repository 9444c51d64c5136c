#include "studio/api/reply.h"

namespace studio::api {

void WriteJSONText(Response& res, int status, std::string json) {
    res.status = status;
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.headers.Set("Cache-Control", "no-store");
    res.body = std::move(json);
    res.body += '\n';
    res.stream.reset();
}

int StatusFor(const Error& err) {
    std::string code = err.Code();
    return code.size() >= 9 && code.ends_with("NOT_FOUND") ? 404 : 400;
}

void reply(Response& res, const Error& err, int status) {
    json::Writer w;
    w.BeginObject();
    w.Key("error");
    w.BeginObject();
    w.Key("code");
    w.String(err.Code());
    w.Key("message");
    w.String(err.text);
    w.EndObject();
    w.EndObject();
    WriteJSONText(res, status ? status : StatusFor(err), w.Take());
}

Result<json::Value> ReadJSONValue(const Request& req) {
    auto body = req.ReadBody(kMaxJSONBody);
    if (!body) return Fail("BODY_INVALID");
    // One value and nothing after it but white space: trailing text is a client's mistake or a
    // second request smuggled in, never something to skip.
    auto v = json::ParseExact(*body);
    if (!v) return Fail("BODY_INVALID");
    return std::move(*v);
}

}  // namespace studio::api
