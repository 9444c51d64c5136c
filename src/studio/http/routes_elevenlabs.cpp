// GET /api/elevenlabs/voices: the account's voices for the voice picker.
#include "studio/generate/cloud_elevenlabs.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"

namespace studio::http {

void registerElevenLabsRoutes(Router& r, Studio&) {
    r.handle("GET /api/elevenlabs/voices", [](Request&, Response& res) {
        auto voices = ElevenVoices();
        if (!voices) return fail(res, 400, voices.error());
        writeJSON(res, 200, *voices);  // null when the service sent no list
    });
}

}  // namespace studio::http
