#pragma once
// The assistant of a project: its state, a new message, and the actions reset, stop and approve.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void GetAgentState(Studio& s, Request& req, Response& res);
void SendAgentMessage(Studio& s, Request& req, Response& res);
void ActOnAgent(Studio& s, Request& req, Response& res);

}  // namespace studio::api
