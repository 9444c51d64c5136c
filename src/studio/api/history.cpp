/*
 * Hands history requests to the project store, which picks the step and refuses a stale one. Undo
 * and redo read an optional body through readStep, so a bare POST means the newest step. Restore
 * needs a named entry and refuses a body without one.
 */
#include "studio/api/history.h"

#include <algorithm>

#include "studio/app/studio.h"
#include "studio/core/codes.h"
#include "studio/core/strings.h"
#include "studio/projects/project_store.h"

namespace studio::api {
namespace {

// The entry the client saw as the step it asks for; empty: whatever is newest.
struct StepBody {
    std::string entry;
};

}  // namespace
}  // namespace studio::api

// Specialised at global scope, as studio::api does not enclose studio::json, and ahead of
// readStep, which decodes through it.
template <>
inline constexpr auto studio::json::fields<studio::api::StepBody> = std::tuple{
    json::field("entry", &api::StepBody::entry),
};

namespace studio::api {
namespace {

// A body is optional for undo and redo.
Result<StepBody> readStep(const Request& req) {
    StepBody in;
    auto body = req.ReadBody(kMaxJSONBody);
    if (!body) return Fail(codes::kBodyInvalid);
    if (TrimSpace(*body).empty()) return in;
    auto v = json::ParseExact(*body);
    if (!v || !json::DecodeInto(*v, in)) return Fail(codes::kBodyInvalid);
    return in;
}

}  // namespace

void ProjectHistory(Studio& s, Request& req, Response& res) {
    auto offset = ParseQueryInt(req.Query("offset")).value_or(0);
    auto limit = ParseQueryInt(req.Query("limit")).value_or(0);
    // Out of range means the default, not the nearest bound: 500 gives 50. An absent or unreadable
    // limit is 0 and lands here too.
    if (limit < 1 || limit > 200) limit = 50;
    // The offset is clamped before the cast, which would turn -1 into a huge size_t.
    reply(res, s.projects->History(req.Param("id"), static_cast<size_t>(std::max<int64_t>(offset, 0)),
                                   static_cast<size_t>(limit)));
}

void UndoProjectChange(Studio& s, Request& req, Response& res) {
    auto in = readStep(req);
    if (!in) return reply(res, in.error());
    reply(res, s.projects->Undo(req.Param("id"), in->entry));
}

void RedoProjectChange(Studio& s, Request& req, Response& res) {
    auto in = readStep(req);
    if (!in) return reply(res, in.error());
    reply(res, s.projects->Redo(req.Param("id"), in->entry));
}

void RestoreProjectPoint(Studio& s, Request& req, Response& res) {
    StepBody in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    if (in.entry.empty()) return reply(res, Error::Of(codes::kHistoryEntryNotFound));
    reply(res, s.projects->Restore(req.Param("id"), in.entry));
}

}  // namespace studio::api
