#pragma once
// GET /api/services and POST /api/services/{id}/{action}: the local engine servers.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ListServices(Studio& s, Request& req, Response& res);
void ActOnService(Studio& s, Request& req, Response& res);

}  // namespace studio::api
