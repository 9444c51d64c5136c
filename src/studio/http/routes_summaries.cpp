// GET /api/projects/{id}/summary and GET /api/projects/page: what the dashboard and the espace
// pages show.
#include "studio/app/studio.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/projects/project_summary.h"

namespace studio::http {
namespace {

}  // namespace

void RegisterSummaryRoutes(Router& r, Studio& s) {
    // The path also fits GET /api/projects/{id}, so this route relies on the router preferring the
    // literal "page".
    r.Handle("GET /api/projects/page", [&s](Request& req, Response& res) {
        // A missing or unreadable offset or limit becomes 0 instead of an error, so "offset=abc"
        // acts like "offset=0". Only the exact text "1" turns top on; "top=true" leaves it off.
        PageQuery q{.offset = ParseQueryInt(req.Query("offset")).value_or(0),
                    .limit = ParseQueryInt(req.Query("limit")).value_or(0),
                    .q = req.Query("q"),
                    .kind = req.Query("kind"),
                    .parent = req.Query("parent"),
                    .top = req.Query("top") == "1"};
        WriteJSON(res, 200, PageOfProjects(*s.projects, q));
    });

    r.Handle("GET /api/projects/{id}/summary", [&s](Request& req, Response& res) {
        auto sum = s.projects->Summary(req.Param("id"));
        if (!sum) return WriteError(res, 0, sum.error());
        WriteJSON(res, 200, *sum);
    });
}

}  // namespace studio::http
