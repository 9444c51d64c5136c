/*
 * Turns HTTP requests into calls on the studio's generation service and answers with what the call
 * returns. Where a handler takes a body, it is decoded first, and a bad one is answered before the
 * generator is reached. The generators make the remaining checks themselves, so the handlers hold
 * no rules of their own.
 */
#include "studio/api/generate.h"

#include "studio/app/studio.h"
#include "studio/generate/audio_generation.h"
#include "studio/generate/frame_extraction.h"
#include "studio/generate/image_generation.h"
#include "studio/generate/shot_generation.h"

namespace studio::api {

void GenerateImages(Studio& s, Request& req, Response& res) {
    ImageParams in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    // The 202 holds for an accepted request; a refusal keeps its own status, such as 404 for an
    // unknown project.
    reply(res, GenerateImage(s.Generation(), req.Param("id"), in), 202);
}

void GenerateShotTake(Studio& s, Request& req, Response& res) {
    reply(res, GenerateShot(s.Generation(), req.Param("id"), req.Param("sid")), 202);
}

void GenerateAudioFile(Studio& s, Request& req, Response& res) {
    AudioParams in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    reply(res, GenerateAudio(s.Generation(), req.Param("id"), in), 202);
}

void ExtractVideoFrames(Studio& s, Request& req, Response& res) {
    FramesRequest in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    reply(res, ExtractFrames(s.Generation(), req.Param("id"), in.path, in.times, in.folder), 202);
}

}  // namespace studio::api
