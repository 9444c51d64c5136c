/*
 * Answers the montage requests of a project: reads the input, calls the project store or the job
 * queue, and replies with the result or its error. The two handlers that take a body parse it
 * first and return the parse error before touching the project. Rendering replies 202 because its
 * jobs may still be running when the answer leaves.
 */
#include "studio/api/montage.h"

#include "studio/api/projects.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/media/montage_render.h"
#include "studio/media/subtitles.h"
#include "studio/projects/project.h"

namespace studio::api {
namespace {

struct RenderRequest {
    bool preview = false;
    std::string lang;
    bool all = false;
};

}  // namespace
}  // namespace studio::api

// Must come before ReadJSON is used on RenderRequest, and outside studio::api, which doesn't
// enclose studio::json.
template <>
inline constexpr auto studio::json::fields<studio::api::RenderRequest> = std::tuple{
    json::field("preview", &api::RenderRequest::preview),
    json::field("lang", &api::RenderRequest::lang),
    json::field("all", &api::RenderRequest::all),
};

namespace studio::api {

void SaveProjectMontage(Studio& s, Request& req, Response& res) {
    Montage in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    std::string etag;
    ReplyEdit(s, req, res, SaveMontage(*s.projects, req.Param("id"), std::move(in), EditOptions(req, etag)), etag);
}

void RenderProjectMontage(Studio& s, Request& req, Response& res) {
    RenderRequest in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    // lang counts only here: with all set, RenderAll is called without it.
    if (!in.all)
        return reply(
            res,
            RenderMontage(*s.projects, *s.jobs, req.Param("id"), in.preview, in.lang, RenderMemoryBytes(s.cfg->Get())),
            202);
    RenderBatch batch = RenderAll(*s.projects, *s.jobs, req.Param("id"), in.preview, RenderMemoryBytes(s.cfg->Get()));
    // The jobs submitted before a failing language run on; the reply is the error.
    if (batch.error) return reply(res, *batch.error);
    reply(res, batch.jobs, 202);
}

void ProjectSubtitles(Studio& s, Request& req, Response& res) {
    reply(res, SubtitlesOf(*s.projects, req.Param("id"), req.Query("lang")));
}

}  // namespace studio::api
