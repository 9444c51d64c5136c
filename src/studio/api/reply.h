#pragma once
// The JSON conventions every endpoint follows: `reply` writes a value with its field table, or an
// error as {"error":{"code","message"}} with the status derived from the code; ReadJSON decodes
// request bodies.
#include <string>
#include <type_traits>

#include "studio/core/codes.h"
#include "studio/core/error.h"
#include "studio/core/json_fields.h"
#include "studio/http/request.h"

namespace studio::api {

using http::ParseQueryInt;
using http::Request;
using http::Response;

inline constexpr size_t kMaxJSONBody = 4 << 20;

void WriteJSONText(Response& res, int status, std::string json);

// The status of the code's entry in the code table; 404 for other codes ending in "NOT_FOUND",
// else 400.
int StatusFor(const Error& err);

// The text with every absolute path cut to its last element.
std::string WithoutServerPaths(std::string_view text);

// The error reply; status 0 derives the status from the code. Its message names no absolute
// path of the server.
void reply(Response& res, const Error& err, int status = 0);

// The value with its field table.
template <class T>
void reply(Response& res, const T& value, int status = 200) {
    WriteJSONText(res, status, json::Encode(value));
}

// The value on success (with `status`), else the error with its derived status.
template <class T>
requires(!std::is_void_v<T>) void reply(Response& res, const Result<T>& r, int status = 200) {
    if (!r) return reply(res, r.error());
    reply(res, *r, status);
}

// Reads the body (at most 4 MiB) as one JSON value over `out`; "BODY_INVALID" on any failure.
Result<json::Value> ReadJSONValue(const Request& req);
template <class T>
Result<> ReadJSON(const Request& req, T& out) {
    auto v = TRY(ReadJSONValue(req));
    if (!json::DecodeInto(v, out)) return Fail(codes::kBodyInvalid);
    return {};
}

}  // namespace studio::api
