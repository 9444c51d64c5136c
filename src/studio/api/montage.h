#pragma once
// The montage endpoints: save the timeline and its sound, render it, read its subtitles.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void SaveProjectMontage(Studio& s, Request& req, Response& res);
void RenderProjectMontage(Studio& s, Request& req, Response& res);
// GET /api/projects/{id}/subtitles?lang=xx: the cues of one language, with the voices' scripts.
void ProjectSubtitles(Studio& s, Request& req, Response& res);

}  // namespace studio::api
