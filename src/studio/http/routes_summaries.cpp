// GET /api/projects/{id}/summary and GET /api/projects/page: what the dashboard and the espace
// pages show.
#include "studio/app/studio.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/projects/project_summary.h"

namespace studio::http {
namespace {

}  // namespace

void registerSummaryRoutes(Router& r, Studio& s) {
    r.handle("GET /api/projects/page", [&s](Request& req, Response& res) {
        PageQuery q{.Offset = ParseQueryInt(req.query("offset")).value_or(0),
                    .Limit = ParseQueryInt(req.query("limit")).value_or(0),
                    .Q = req.query("q"),
                    .Kind = req.query("kind"),
                    .Parent = req.query("parent"),
                    .Top = req.query("top") == "1"};
        writeJSON(res, 200, PageOfProjects(*s.Projects, q));
    });

    r.handle("GET /api/projects/{id}/summary", [&s](Request& req, Response& res) {
        auto sum = s.Projects->Summary(req.param("id"));
        if (!sum) return fail(res, 0, sum.error());
        writeJSON(res, 200, *sum);
    });
}

}  // namespace studio::http
