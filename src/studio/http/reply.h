#pragma once
// The JSON conventions every endpoint follows: WriteJSON for replies, WriteError for error replies
// ({"error":{"code","message"}}, status derived from the code), decode for request bodies.
#include <string>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"
#include "studio/http/request.h"

namespace studio::http {

inline constexpr size_t kMaxJSONBody = 4 << 20;

void WriteJSONText(Response& res, int status, std::string json);

template <class T>
void WriteJSON(Response& res, int status, const T& value) {
    WriteJSONText(res, status, json::Encode(value));
}

// Status 0 derives the status from the code: 404 for codes ending in "NOT_FOUND", else 400.
void WriteError(Response& res, int status, const Error& err);
int StatusFor(const Error& err);

// Reads the body (at most 4 MiB) as one JSON value over `out`; "BODY_INVALID" on any failure.
Result<json::Value> ReadJSONValue(const Request& req);
template <class T>
Result<> ReadJSON(const Request& req, T& out) {
    auto v = ReadJSONValue(req);
    if (!v) return std::unexpected(v.error());
    if (!json::DecodeInto(*v, out)) return Fail("BODY_INVALID");
    return {};
}

}  // namespace studio::http
