#pragma once
// The generation endpoints: images, shot takes, audio and stills, each answered 202 with its
// queued job.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void GenerateImages(Studio& s, Request& req, Response& res);
void GenerateShotTake(Studio& s, Request& req, Response& res);
void GenerateAudioFile(Studio& s, Request& req, Response& res);
void ExtractVideoFrames(Studio& s, Request& req, Response& res);

}  // namespace studio::api
