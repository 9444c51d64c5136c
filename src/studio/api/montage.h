#pragma once
// The montage endpoints: save the timeline and its sound, and render it.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void SaveProjectMontage(Studio& s, Request& req, Response& res);
void RenderProjectMontage(Studio& s, Request& req, Response& res);

}  // namespace studio::api
