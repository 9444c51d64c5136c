#pragma once
// The tool catalogue over HTTP, for the MCP bridge and other callers outside the assistant.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ListTools(Studio& s, Request& req, Response& res);
void CallTool(Studio& s, Request& req, Response& res);

}  // namespace studio::api
