/*
 * Builds JSON replies and error replies on a Response and reads a request body as one JSON value,
 * with unreadable and unparsable bodies giving the same error code.
 */
#include "studio/http/reply.h"

namespace studio::http {

void writeJSONText(Response& res, int status, std::string json) {
    res.status = status;
    res.headers.set("Content-Type", "application/json; charset=utf-8");
    res.headers.set("Cache-Control", "no-store");
    res.body = std::move(json);
    res.body += '\n';
    // Drops a stream set earlier on this response, so that the text in body is what remains.
    res.stream.reset();
}

int statusFor(const Error& err) {
    std::string code = err.code();
    return code.size() >= 9 && code.ends_with("NOT_FOUND") ? 404 : 400;
}

void fail(Response& res, int status, const Error& err) {
    json::Writer w;
    w.beginObject();
    w.key("error");
    w.beginObject();
    w.key("code");
    w.string(err.code());
    w.key("message");
    w.string(err.text);
    w.endObject();
    w.endObject();
    // A nonzero status from the caller wins over the one derived from the code.
    writeJSONText(res, status ? status : statusFor(err), w.take());
}

Result<json::Value> decodeValue(const Request& req) {
    auto body = req.readBody(kMaxJSONBody);
    if (!body) return Fail("BODY_INVALID");
    auto v = json::Parse(*body);
    if (!v) return Fail("BODY_INVALID");
    return std::move(*v);
}

}  // namespace studio::http
