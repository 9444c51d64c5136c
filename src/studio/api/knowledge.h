#pragma once
// The knowledge search box of a project: its passages best matching a query.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

// GET /api/projects/{id}/knowledge?q=…: at most 10 passages, [] when nothing matches.
void SearchProjectKnowledge(Studio& s, Request& req, Response& res);

}  // namespace studio::api
