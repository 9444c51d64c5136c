#pragma once
// POST /api/projects/{id}/share: publishes a project file on the user's web server.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ShareFile(Studio& s, Request& req, Response& res);

}  // namespace studio::api
