// GET /api/elevenlabs/voices: the account's voices for the voice picker.
#include "studio/generate/cloud_elevenlabs.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"

namespace studio::http {

void RegisterElevenLabsRoutes(Router& r, Studio&) {
    r.Handle("GET /api/elevenlabs/voices", [](Request&, Response& res) {
        auto voices = ElevenVoices();
        if (!voices) return WriteError(res, 400, voices.error());
        WriteJSON(res, 200, *voices);  // null when the service sent no list
    });
}

}  // namespace studio::http
