/*
 * Answers with the costs of a project, as one page of JSON or as a CSV file of all its entries.
 * The CSV branch fills in the response by hand, since it sends text and a file name.
 */
#include "studio/api/costs.h"

#include "studio/app/studio.h"
#include "studio/ledger/costs.h"
#include "studio/projects/project_store.h"

namespace studio::api {

void ProjectCosts(Studio& s, Request& req, Response& res) {
    std::string id = req.Param("id");
    if (req.Query("format") == "csv") {
        auto all = CostEntries(*s.ledger, *s.projects, id);
        if (!all) return reply(res, all.error());
        res.status = 200;
        res.headers.Set("Content-Type", "text/csv; charset=utf-8");
        res.headers.Set("Content-Disposition", "attachment; filename=\"couts-" + id + ".csv\"");
        res.body = CostsCSV(*all);
        return;
    }
    auto offset = ParseQueryInt(req.Query("offset"));
    auto limit = ParseQueryInt(req.Query("limit"));
    size_t from = offset && *offset > 0 ? static_cast<size_t>(*offset) : 0;
    // A limit out of range is replaced, not clamped: 200 is kept, but 0, 201 and "abc" all give
    // 50.
    size_t n = limit && *limit >= 1 && *limit <= 200 ? static_cast<size_t>(*limit) : 50;
    reply(res, Costs(*s.ledger, *s.projects, id, from, n));
}

}  // namespace studio::api
