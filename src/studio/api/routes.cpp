// The whole API at a glance: method, path, handler.
#include "studio/api/routes.h"

#include "studio/api/agent.h"
#include "studio/api/backups.h"
#include "studio/api/components.h"
#include "studio/api/costs.h"
#include "studio/api/desktop.h"
#include "studio/api/elevenlabs.h"
#include "studio/api/generate.h"
#include "studio/api/history.h"
#include "studio/api/jobs.h"
#include "studio/api/knowledge.h"
#include "studio/api/media.h"
#include "studio/api/montage.h"
#include "studio/api/projects.h"
#include "studio/api/services.h"
#include "studio/api/settings.h"
#include "studio/api/share.h"
#include "studio/api/system.h"
#include "studio/api/tools.h"
#include "studio/app/studio.h"
#include "studio/core/change_actor.h"
#include "studio/core/codes.h"
#include "studio/projects/naming.h"
#include "studio/projects/project_store.h"

namespace studio::api {

void AddRoutes(http::Router& r, Studio& s) {
    using Endpoint = void (*)(Studio&, Request&, Response&);
    // Every request is the interface's, unless its handler says otherwise (the tool endpoint); the
    // jobs it starts share its change group, so that a "render all" undoes in one step.
    auto to = [&s](Endpoint e) {
        return [&s, e](Request& q, Response& a) {
            ActorScope actor({.kind = "interface", .group = NewID("r")});
            e(s, q, a);
        };
    };
    // GETs that run programs or use stored credentials. Any page can make a browser send a GET
    // (an <img>, a link) without reading the reply, so one that another site (or another port of
    // this host) sent is refused; the interface's own requests are same-origin, and clients that
    // are not browsers send no such header.
    auto local = [&s](Endpoint e) {
        return [&s, e](Request& q, Response& a) {
            if (q.headers.Has("Sec-Fetch-Site")) {
                std::string site = q.Header("Sec-Fetch-Site");
                if (site != "same-origin" && site != "none") return a.Text(403, "cross-site request");
            }
            e(s, q, a);
        };
    };

    r.Get("/api/settings", local(GetSettings));
    r.Put("/api/settings", to(PutSettings));
    r.Put("/api/secrets/{name}", to(PutSecret));

    r.Get("/api/jobs", to(ListJobs));
    r.Get("/api/jobs/page", to(PageJobs));
    r.Get("/api/jobs/{id}", to(GetJob));
    r.Get("/api/jobs/{id}/log", to(JobLog));
    r.Post("/api/jobs/{id}/cancel", to(CancelJob));

    r.Get("/api/components", to(ListComponents));
    r.Post("/api/components/{id}/install", to(InstallComponent));
    r.Get("/api/downloads", to(ListDownloads));
    r.Post("/api/downloads/{id}/{action}", to(ActOnDownload));

    r.Get("/api/projects", to(ListProjects));
    r.Post("/api/projects", to(CreateProject));
    r.Get("/api/projects/page", to(PageProjects));
    // Project documents carry an ETag: GET answers 304 to a matching If-None-Match (polls should
    // send it), and every edit below takes an optional If-Match (409 "VERSION_CONFLICT" with the
    // current document under "project" when it is stale). An edit of one item should use its
    // item route rather than send the whole list: only that item changes, so a take or a clip
    // that landed meanwhile is never overwritten by the page's older copy.
    r.GetAtOnce("/api/projects/{id}", to(GetProject));
    r.Put("/api/projects/{id}", to(UpdateProject));
    r.Put("/api/projects/{id}/shots", to(ReplaceShots));
    r.Get("/api/projects/{id}/summary", to(ProjectSummary));
    r.Get("/api/projects/{id}/costs", to(ProjectCosts));
    r.Post("/api/projects/{id}/shots", to(AddShot));
    r.Put("/api/projects/{id}/shots/{sid}", to(PutShot));
    r.Patch("/api/projects/{id}/shots/{sid}", to(PatchShot));
    r.Delete("/api/projects/{id}/shots/{sid}", to(DeleteShot));
    r.Post("/api/projects/{id}/characters", to(AddCharacter));
    r.Put("/api/projects/{id}/characters/{cid}", to(PutCharacter));
    r.Patch("/api/projects/{id}/characters/{cid}", to(PatchCharacter));
    r.Delete("/api/projects/{id}/characters/{cid}", to(DeleteCharacter));
    r.Post("/api/projects/{id}/sets", to(AddSet));
    r.Put("/api/projects/{id}/sets/{sid}", to(PutSet));
    r.Patch("/api/projects/{id}/sets/{sid}", to(PatchSet));
    r.Delete("/api/projects/{id}/sets/{sid}", to(DeleteSet));
    r.Get("/api/projects/{id}/history", to(ProjectHistory));
    r.Post("/api/projects/{id}/history/undo", to(UndoProjectChange));
    r.Post("/api/projects/{id}/history/redo", to(RedoProjectChange));
    r.Post("/api/projects/{id}/history/restore", to(RestoreProjectPoint));

    r.Get("/api/projects/{id}/media", to(ListMedia));
    r.Patch("/api/projects/{id}/media", to(SetMediaMetadata));
    r.Post("/api/projects/{id}/media/archive", to(ArchiveMediaPath));
    r.Post("/api/projects/{id}/import", to(ImportMedia));
    r.Post("/api/projects/{id}/upload", to(UploadMedia));
    r.Get("/api/projects/{id}/file", to(ServeMediaFile));
    r.Get("/api/projects/{id}/thumb", local(MediaThumb));
    r.Get("/api/projects/{id}/wave", local(MediaWave));
    r.Get("/api/projects/{id}/probe", local(MediaProbe));
    r.Post("/api/projects/{id}/share", to(ShareFile));

    r.Get("/api/projects/{id}/knowledge", local(SearchProjectKnowledge));

    r.Post("/api/projects/{id}/images", to(GenerateImages));
    r.Post("/api/projects/{id}/shots/{sid}/generate", to(GenerateShotTake));
    r.Post("/api/projects/{id}/audio", to(GenerateAudioFile));
    r.Post("/api/projects/{id}/frames", to(ExtractVideoFrames));

    r.Put("/api/projects/{id}/montage", to(SaveProjectMontage));
    r.Post("/api/projects/{id}/montage/clips", to(AddTimelineClip));
    r.Put("/api/projects/{id}/montage/clips/{cid}", to(PutTimelineClip));
    r.Patch("/api/projects/{id}/montage/clips/{cid}", to(PatchTimelineClip));
    r.Delete("/api/projects/{id}/montage/clips/{cid}", to(DeleteTimelineClip));
    r.Post("/api/projects/{id}/montage/audio", to(AddAudioClip));
    r.Put("/api/projects/{id}/montage/audio/{aid}", to(PutAudioClip));
    r.Patch("/api/projects/{id}/montage/audio/{aid}", to(PatchAudioClip));
    r.Delete("/api/projects/{id}/montage/audio/{aid}", to(DeleteAudioClip));
    r.Post("/api/projects/{id}/render", to(RenderProjectMontage));
    r.Get("/api/projects/{id}/subtitles", to(ProjectSubtitles));

    r.Get("/api/projects/{id}/agent", to(GetAgentState));
    r.Post("/api/projects/{id}/agent", to(SendAgentMessage));
    r.Post("/api/projects/{id}/agent/{action}", to(ActOnAgent));

    r.Get("/api/tools", to(ListTools));
    r.Post("/api/tools/{name}", to(CallTool));

    r.Post("/api/pick-files", to(PickFiles));
    r.Post("/api/reveal", to(Reveal));
    r.Post("/api/open-link", to(OpenLink));

    r.Get("/api/services", to(ListServices));
    r.Post("/api/services/{id}/{action}", to(ActOnService));
    r.Get("/api/hosts", to(ListHosts));
    r.Post("/api/hosts/{id}/test", to(TestHost));

    r.Get("/api/elevenlabs/voices", local(ListElevenVoices));

    r.Get("/api/system", local(SystemInfo));

    r.Post("/api/backups/{id}/connect", to(ConnectTarget));
    r.Post("/api/projects/{id}/backup", to(BackUpProject));
    r.Get("/api/backups/{id}/projects", local(ListTargetProjects));
    r.Post("/api/backups/{id}/restore", to(RestoreFromTarget));

    // Any other address under /api is the caller's mistake: said in JSON like every API error,
    // not with the interface's page (which a client would read as a 200 that is not JSON).
    auto unknown = [](Request&, Response& a) { reply(a, Error::Of(codes::kRouteNotFound)); };
    r.Get("/api", unknown);
    r.Get("/api/", unknown);
}

std::shared_ptr<const http::Handler> BuildHandler(Studio& studio, const http::FileTree& tree, int port) {
    http::Router r;
    AddRoutes(r, studio);
    return std::make_shared<const http::Handler>(std::move(r), tree, port);
}

}  // namespace studio::api
