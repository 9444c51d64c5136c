#pragma once
// GET/PUT /api/settings and PUT /api/secrets/{name}.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void GetSettings(Studio& s, Request& req, Response& res);
void PutSettings(Studio& s, Request& req, Response& res);
void PutSecret(Studio& s, Request& req, Response& res);

}  // namespace studio::api
