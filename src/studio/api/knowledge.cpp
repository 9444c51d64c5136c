/*
 * Answers a project's knowledge search in a fixed order: the project must exist, then the query
 * must pass its check, and only then are the passages searched and sent.
 */
#include "studio/api/knowledge.h"

#include "studio/app/studio.h"
#include "studio/knowledge/search.h"
#include "studio/projects/project_store.h"

namespace studio::api {
namespace {

constexpr int kEndpointPassages = 10;

}  // namespace

void SearchProjectKnowledge(Studio& s, Request& req, Response& res) {
    std::string id = req.Param("id");
    if (auto dir = s.projects->Dir(id); !dir) return reply(res, dir.error());
    std::string q = req.Query("q");
    if (auto ok = CheckQuery(q, "q"); !ok) return reply(res, ok.error());
    reply(res, SearchKnowledge(*s.projects, id, q, kEndpointPassages));
}

}  // namespace studio::api
