// The downloads view: install jobs, paused, resumed, retried or dismissed.
#include "studio/app/studio.h"
#include "studio/components/install.h"
#include "studio/config/settings.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/jobs/jobs.h"

namespace studio::http {
namespace {

struct DownloadList {
    std::vector<Job> items;
};
struct OkReply {
    bool ok = false;
};

}  // namespace
}  // namespace studio::http

template <>
inline constexpr auto studio::json::fields<studio::http::DownloadList> = std::tuple{
    json::field("items", &http::DownloadList::items),
};
template <>
inline constexpr auto studio::json::fields<studio::http::OkReply> = std::tuple{
    json::field("ok", &http::OkReply::ok),
};

namespace studio::http {

void RegisterDownloadRoutes(Router& r, Studio& s) {
    r.Handle("GET /api/downloads", [&s](Request&, Response& res) {
        WriteJSON(res, 200, DownloadList{s.jobs->Downloads()});
    });
    // One pattern serves every action, so an unknown word still lands here and falls through to
    // NOT_FOUND at the end.
    r.Handle("POST /api/downloads/{id}/{action}", [&s](Request& req, Response& res) {
        std::string id = req.Param("id"), action = req.Param("action");
        Jobs& jobs = *s.jobs;
        // A pause that did not take effect is no error: the status stays 200 and "ok" carries what
        // Pause returned.
        if (action == "pause") return WriteJSON(res, 200, OkReply{jobs.Pause(id)});
        // Both words take the same path, with the install place worked out again from the current
        // settings.
        if (action == "resume" || action == "retry") {
            auto j = RetryDownload(jobs, CurrentInstallPlace(s.cfg->Get().modelsRoot), id);
            if (!j) return WriteError(res, 0, j.error());
            return WriteJSON(res, 200, *j);
        }
        if (action == "dismiss") {
            auto j = jobs.Get(id);
            // Jobs of other types are reported as missing, so this endpoint cannot cancel or hide
            // them.
            if (!j || j->type != "install") return WriteError(res, 0, Error{"JOB_NOT_FOUND"});
            // Cancel's result is ignored: a job that could not be cancelled is still hidden, and
            // the reply is ok either way.
            jobs.Cancel(id);
            jobs.Hide(id);
            return WriteJSON(res, 200, OkReply{true});
        }
        WriteError(res, 0, Error{"NOT_FOUND"});
    });
}

}  // namespace studio::http
