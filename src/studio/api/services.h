#pragma once
// GET /api/services and POST /api/services/{id}/{action}: the local engine servers.
// GET /api/hosts and POST /api/hosts/{id}/test: the ComfyUI servers jobs run on and the model
// servers the assistant may use (tokens never shown).
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ListServices(Studio& s, Request& req, Response& res);
void ActOnService(Studio& s, Request& req, Response& res);
void ListHosts(Studio& s, Request& req, Response& res);
void TestHost(Studio& s, Request& req, Response& res);

}  // namespace studio::api
