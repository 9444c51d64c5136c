/*
 * Serves the component catalogue, starts installs and acts on the downloads they become. An
 * install answers 202 and runs as a job; the downloads view lists such jobs, and its actions take
 * their ids. The models root is read from the settings at each request, so a change of folder
 * counts from the next one.
 */
#include "studio/api/components.h"

#include "studio/app/studio.h"
#include "studio/components/component.h"
#include "studio/components/install.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/jobs/jobs.h"

namespace studio::api {
namespace {

struct DownloadList {
    std::vector<Job> items;
};
struct OkReply {
    bool ok = false;
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::DownloadList> = std::tuple{
    json::field("items", &api::DownloadList::items),
};
template <>
inline constexpr auto studio::json::fields<studio::api::OkReply> = std::tuple{
    json::field("ok", &api::OkReply::ok),
};

namespace studio::api {

void ListComponents(Studio& s, Request&, Response& res) { reply(res, DetectAll(s.cfg->Get().modelsRoot)); }

void InstallComponent(Studio& s, Request& req, Response& res) {
    reply(res, InstallAttempt(*s.jobs, CurrentInstallPlace(s.cfg->Get().modelsRoot), req.Param("id"), 1), 202);
}

void ListDownloads(Studio& s, Request&, Response& res) { reply(res, DownloadList{s.jobs->Downloads()}); }

void ActOnDownload(Studio& s, Request& req, Response& res) {
    std::string id = req.Param("id"), action = req.Param("action");
    Jobs& jobs = *s.jobs;
    // What Pause returns goes out as ok, so a false is an ordinary reply and not an error.
    if (action == "pause") return reply(res, OkReply{jobs.Pause(id)});
    if (action == "resume" || action == "retry")
        return reply(res, RetryDownload(jobs, CurrentInstallPlace(s.cfg->Get().modelsRoot), id));
    if (action == "dismiss") {
        auto j = jobs.Get(id);
        // Only install jobs can be dismissed; the id of another kind of job is answered as if it
        // did not exist.
        if (!j || j->type != "install") return reply(res, Error::Of(codes::kJobNotFound));
        jobs.Cancel(id);
        jobs.Hide(id);
        return reply(res, OkReply{true});
    }
    reply(res, Error::Of(codes::kNotFound));
}

}  // namespace studio::api
