#pragma once
// GET /api/system: the machine monitor and a few facts about the installation. Always 200.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void SystemInfo(Studio& s, Request& req, Response& res);

}  // namespace studio::api
