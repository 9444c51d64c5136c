#pragma once
// GET /api/projects/{id}/costs: the ledger of a project or an espace, paged, with its totals;
// ?format=csv gives every entry as a CSV file.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ProjectCosts(Studio& s, Request& req, Response& res);

}  // namespace studio::api
