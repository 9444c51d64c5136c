#include "studio/api/reply.h"

#include "studio/core/codes.h"

namespace studio::api {
namespace {

bool startsPath(std::string_view text, size_t i) {
    if (text[i] != '/') return false;
    return i == 0 || std::string_view(" \t\"'(=[,").find(text[i - 1]) != std::string_view::npos;
}

bool endsPath(std::string_view text, size_t i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == ')' || c == ']' || c == ',' || c == ';')
        return true;
    return c == ':' && (i + 1 == text.size() || text[i + 1] == ' ');
}

}  // namespace

// Error texts of the file system name absolute paths ("open /home/…/plans/a.mp4: …"). A reply
// keeps only their last element: where the server keeps its files is none of a client's business.
std::string WithoutServerPaths(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (!startsPath(text, i)) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && !endsPath(text, end)) ++end;
        std::string_view path = text.substr(i, end - i);
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        auto slash = path.rfind('/');
        out += path.size() <= 1 ? path : path.substr(slash + 1);
        i = end;
    }
    return out;
}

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
    if (const codes::Code* known = codes::Find(code)) return known->status;
    // A text that is not the studio's own (a system error) still follows the table's rule.
    return code.size() >= 9 && code.ends_with(codes::kNotFound.text) ? codes::kNotFound.status : 400;
}

void reply(Response& res, const Error& err, int status) {
    json::Writer w;
    w.BeginObject();
    w.Key("error");
    w.BeginObject();
    w.Key("code");
    w.String(err.Code());
    w.Key("message");
    w.String(WithoutServerPaths(err.text));
    w.EndObject();
    w.EndObject();
    WriteJSONText(res, status ? status : StatusFor(err), w.Take());
}

Result<json::Value> ReadJSONValue(const Request& req) {
    auto body = req.ReadBody(kMaxJSONBody);
    if (!body) return Fail(codes::kBodyInvalid);
    // One value and nothing after it but white space: trailing text is a client's mistake or a
    // second request smuggled in, never something to skip.
    auto v = json::ParseExact(*body);
    if (!v) return Fail(codes::kBodyInvalid);
    return std::move(*v);
}

}  // namespace studio::api
