// GET /api/projects/{id}/summary and GET /api/projects/page: what the dashboard and the espace
// pages show.
#include "studio/app/studio.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/projects/project_summary.h"

namespace studio::http {
namespace {

// A decimal integer with an optional sign; anything else (or out of range) is 0.
int64_t queryInt(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 18) return 0;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return neg ? -v : v;
}

}  // namespace

void registerSummaryRoutes(Router& r, Studio& s) {
    r.handle("GET /api/projects/page", [&s](Request& req, Response& res) {
        PageQuery q{.Offset = queryInt(req.query("offset")),
                    .Limit = queryInt(req.query("limit")),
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
