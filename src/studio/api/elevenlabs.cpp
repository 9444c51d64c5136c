#include "studio/api/elevenlabs.h"

#include "studio/generate/cloud_elevenlabs.h"

namespace studio::api {

void ListElevenVoices(Studio&, Request&, Response& res) {
    auto voices = ElevenVoices();
    if (!voices) return reply(res, voices.error(), 400);
    reply(res, *voices);  // null when the service sent no list
}

}  // namespace studio::api
