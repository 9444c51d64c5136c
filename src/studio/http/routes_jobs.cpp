// The job list, pages, one job, its log and its cancellation.
#include <charconv>

#include "studio/app/studio.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/jobs/jobs.h"

namespace studio::http {
namespace {

// Offset and limit are the values actually used, which differ from the query when that was missing
// or out of range.
struct JobPage {
    std::vector<Job> items;
    size_t total = 0, offset = 0, limit = 0;
};
struct LogReply {
    std::string log;
};
struct CancelReply {
    bool cancelled = false;
};

}  // namespace
}  // namespace studio::http

template <>
inline constexpr auto studio::json::fields<studio::http::JobPage> = std::tuple{
    json::field("items", &http::JobPage::items),
    json::field("total", &http::JobPage::total),
    json::field("offset", &http::JobPage::offset),
    json::field("limit", &http::JobPage::limit),
};
template <>
inline constexpr auto studio::json::fields<studio::http::LogReply> = std::tuple{
    json::field("log", &http::LogReply::log),
};
template <>
inline constexpr auto studio::json::fields<studio::http::CancelReply> = std::tuple{
    json::field("cancelled", &http::CancelReply::cancelled),
};

namespace studio::http {

void RegisterJobRoutes(Router& r, Studio& s) {
    r.Handle("GET /api/jobs", [&s](Request& req, Response& res) {
        auto limit = ParseQueryInt(req.Query("limit"));
        // An unusable limit falls back to 50 instead of being clamped: 200 is accepted, but 201, 0
        // and "abc" all give 50.
        size_t n = limit && *limit > 0 && *limit <= 200 ? static_cast<size_t>(*limit) : 50;
        WriteJSON(res, 200, s.jobs->List(req.Query("project"), n));
    });
    // This also fits the {id} pattern below, but the router prefers the literal "page" whatever
    // the order of registration.
    r.Handle("GET /api/jobs/page", [&s](Request& req, Response& res) {
        auto offset = ParseQueryInt(req.Query("offset"));
        auto limit = ParseQueryInt(req.Query("limit"));
        JobPage page;
        page.offset = offset && *offset > 0 ? static_cast<size_t>(*offset) : 0;
        // The same fallback with a narrower range than the plain list: 100 is kept, 101 becomes
        // 20.
        page.limit = limit && *limit >= 1 && *limit <= 100 ? static_cast<size_t>(*limit) : 20;
        // The values are given by position and all are strings, so swapping two of them would
        // still compile and filter on the wrong field.
        JobFilter f{req.Query("project"), req.Query("status"), req.Query("type"), req.Query("q")};
        auto got = s.jobs->Page(f, page.offset, page.limit);
        page.items = std::move(got.items);
        page.total = got.total;
        WriteJSON(res, 200, page);
    });
    r.Handle("GET /api/jobs/{id}", [&s](Request& req, Response& res) {
        auto j = s.jobs->Get(req.Param("id"));
        if (!j) return WriteError(res, 0, Error{"JOB_NOT_FOUND"});
        WriteJSON(res, 200, *j);
    });
    r.Handle("GET /api/jobs/{id}/log", [&s](Request& req, Response& res) {
        // The id goes straight to Tail without a lookup, so unlike the route above this one has no
        // JOB_NOT_FOUND answer.
        WriteJSON(res, 200, LogReply{s.jobs->Tail(req.Param("id"), 65536)});
    });
    r.Handle("POST /api/jobs/{id}/cancel", [&s](Request& req, Response& res) {
        // A job that was not cancelled gives "cancelled": false with status 200, so clients must
        // read the body.
        WriteJSON(res, 200, CancelReply{s.jobs->Cancel(req.Param("id"))});
    });
}

}  // namespace studio::http
