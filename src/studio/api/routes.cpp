// The whole API at a glance: method, path, handler.
#include "studio/api/routes.h"

#include "studio/api/agent.h"
#include "studio/api/backups.h"
#include "studio/api/components.h"
#include "studio/api/desktop.h"
#include "studio/api/elevenlabs.h"
#include "studio/api/generate.h"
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
#include "studio/core/codes.h"
#include "studio/projects/project_store.h"

namespace studio::api {

void AddRoutes(http::Router& r, Studio& s) {
    using Endpoint = void (*)(Studio&, Request&, Response&);
    auto to = [&s](Endpoint e) { return [&s, e](Request& q, Response& a) { e(s, q, a); }; };

    r.Get   ("/api/settings",                          to(GetSettings));
    r.Put   ("/api/settings",                          to(PutSettings));
    r.Put   ("/api/secrets/{name}",                    to(PutSecret));

    r.Get   ("/api/jobs",                              to(ListJobs));
    r.Get   ("/api/jobs/page",                         to(PageJobs));
    r.Get   ("/api/jobs/{id}",                         to(GetJob));
    r.Get   ("/api/jobs/{id}/log",                     to(JobLog));
    r.Post  ("/api/jobs/{id}/cancel",                  to(CancelJob));

    r.Get   ("/api/components",                        to(ListComponents));
    r.Post  ("/api/components/{id}/install",           to(InstallComponent));
    r.Get   ("/api/downloads",                         to(ListDownloads));
    r.Post  ("/api/downloads/{id}/{action}",           to(ActOnDownload));

    r.Get   ("/api/projects",                          to(ListProjects));
    r.Post  ("/api/projects",                          to(CreateProject));
    r.Get   ("/api/projects/page",                     to(PageProjects));
    r.Get   ("/api/projects/{id}",                     [&](auto& q, auto& a) { reply(a, s.projects->Load(q.Param("id"))); });
    r.Put   ("/api/projects/{id}",                     to(UpdateProject));
    r.Put   ("/api/projects/{id}/shots",               to(ReplaceShots));
    r.Get   ("/api/projects/{id}/summary",             to(ProjectSummary));

    r.Get   ("/api/projects/{id}/media",               to(ListMedia));
    r.Patch ("/api/projects/{id}/media",               to(SetMediaMetadata));
    r.Post  ("/api/projects/{id}/media/archive",       to(ArchiveMediaPath));
    r.Post  ("/api/projects/{id}/import",              to(ImportMedia));
    r.Post  ("/api/projects/{id}/upload",              to(UploadMedia));
    r.Get   ("/api/projects/{id}/file",                to(ServeMediaFile));
    r.Get   ("/api/projects/{id}/thumb",               to(MediaThumb));
    r.Get   ("/api/projects/{id}/wave",                to(MediaWave));
    r.Get   ("/api/projects/{id}/probe",               to(MediaProbe));
    r.Post  ("/api/projects/{id}/share",               to(ShareFile));

    r.Get   ("/api/projects/{id}/knowledge",           to(SearchProjectKnowledge));

    r.Post  ("/api/projects/{id}/images",              to(GenerateImages));
    r.Post  ("/api/projects/{id}/shots/{sid}/generate", to(GenerateShotTake));
    r.Post  ("/api/projects/{id}/audio",               to(GenerateAudioFile));
    r.Post  ("/api/projects/{id}/frames",              to(ExtractVideoFrames));

    r.Put   ("/api/projects/{id}/montage",             to(SaveProjectMontage));
    r.Post  ("/api/projects/{id}/render",              to(RenderProjectMontage));
    r.Get   ("/api/projects/{id}/subtitles",           to(ProjectSubtitles));

    r.Get   ("/api/projects/{id}/agent",               to(GetAgentState));
    r.Post  ("/api/projects/{id}/agent",               to(SendAgentMessage));
    r.Post  ("/api/projects/{id}/agent/{action}",      to(ActOnAgent));

    r.Get   ("/api/tools",                             to(ListTools));
    r.Post  ("/api/tools/{name}",                      to(CallTool));

    r.Post  ("/api/pick-files",                        to(PickFiles));
    r.Post  ("/api/reveal",                            to(Reveal));
    r.Post  ("/api/open-link",                         to(OpenLink));

    r.Get   ("/api/services",                          to(ListServices));
    r.Post  ("/api/services/{id}/{action}",            to(ActOnService));

    r.Get   ("/api/elevenlabs/voices",                 to(ListElevenVoices));

    r.Get   ("/api/system",                            to(SystemInfo));

    r.Post  ("/api/backups/{id}/connect",              to(ConnectTarget));
    r.Post  ("/api/projects/{id}/backup",              to(BackUpProject));
    r.Get   ("/api/backups/{id}/projects",             to(ListTargetProjects));
    r.Post  ("/api/backups/{id}/restore",              to(RestoreFromTarget));

    // Any other address under /api is the caller's mistake: said in JSON like every API error,
    // not with the interface's page (which a client would read as a 200 that is not JSON).
    auto unknown = [](Request&, Response& a) { reply(a, Error::Of(codes::kRouteNotFound)); };
    r.Get   ("/api",                                   unknown);
    r.Get   ("/api/",                                  unknown);
}

std::shared_ptr<const http::Handler> BuildHandler(Studio& studio, const http::FileTree& tree, int port) {
    http::Router r;
    AddRoutes(r, studio);
    return std::make_shared<const http::Handler>(std::move(r), tree, port);
}

}  // namespace studio::api
