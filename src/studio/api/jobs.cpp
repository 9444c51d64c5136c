/*
 * Turns job requests into calls on the studio's job store and writes the outcome as JSON, keeping
 * no state of its own between requests. Query numbers that are absent, malformed or out of range
 * fall back to a default instead of failing, so a listing has no bad-number error. The reply
 * structs give pages, logs and cancellations their JSON shape. Their field tables are
 * specializations of a studio::json template and must come before the handlers that serialize
 * them, hence the namespace closed and reopened in between.
 */
#include "studio/api/jobs.h"

#include "studio/app/studio.h"
#include "studio/core/codes.h"
#include "studio/jobs/jobs.h"

namespace studio::api {
namespace {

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
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::JobPage> = std::tuple{
    json::field("items", &api::JobPage::items),
    json::field("total", &api::JobPage::total),
    json::field("offset", &api::JobPage::offset),
    json::field("limit", &api::JobPage::limit),
};
template <>
inline constexpr auto studio::json::fields<studio::api::LogReply> = std::tuple{
    json::field("log", &api::LogReply::log),
};
template <>
inline constexpr auto studio::json::fields<studio::api::CancelReply> = std::tuple{
    json::field("cancelled", &api::CancelReply::cancelled),
};

namespace studio::api {

void ListJobs(Studio& s, Request& req, Response& res) {
    auto limit = ParseQueryInt(req.Query("limit"));
    // Out of range means the default, not the nearest bound: 200 is kept, but 201, 0 and -3 all
    // give 50.
    size_t n = limit && *limit > 0 && *limit <= 200 ? static_cast<size_t>(*limit) : 50;
    reply(res, s.jobs->List(req.Query("project"), n));
}

void PageJobs(Studio& s, Request& req, Response& res) {
    auto offset = ParseQueryInt(req.Query("offset"));
    auto limit = ParseQueryInt(req.Query("limit"));
    JobPage page;
    page.offset = offset && *offset > 0 ? static_cast<size_t>(*offset) : 0;
    // Tighter than ListJobs: 1 to 100, otherwise 20. The page carries the values really used, so a
    // client that asked for 500 can see it got 20.
    page.limit = limit && *limit >= 1 && *limit <= 100 ? static_cast<size_t>(*limit) : 20;
    JobFilter f{req.Query("project"), req.Query("status"), req.Query("type"), req.Query("q")};
    auto got = s.jobs->Page(f, page.offset, page.limit);
    page.items = std::move(got.items);
    page.total = got.total;
    reply(res, page);
}

void GetJob(Studio& s, Request& req, Response& res) {
    auto j = s.jobs->Get(req.Param("id"));
    if (!j) return reply(res, Error::Of(codes::kJobNotFound));
    reply(res, *j);
}

// Unlike GetJob, an unknown id is no error here: it answers 200 with an empty log.
void JobLog(Studio& s, Request& req, Response& res) { reply(res, LogReply{s.jobs->Tail(req.Param("id"), 65536)}); }

void CancelJob(Studio& s, Request& req, Response& res) { reply(res, CancelReply{s.jobs->Cancel(req.Param("id"))}); }

}  // namespace studio::api
