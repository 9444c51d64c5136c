#pragma once
// GET /api/elevenlabs/voices: the account's voices for the voice picker.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ListElevenVoices(Studio& s, Request& req, Response& res);

}  // namespace studio::api
