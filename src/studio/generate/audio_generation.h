#pragma once
// Music, voice-overs and sound effects ("bruitages") as MP3 files: by the local music graph on
// ComfyUI ("ace-step", music), the local text-to-speech tool ("voice-local", voice) or ElevenLabs
// ("elevenlabs", all three kinds).
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "studio/core/error.h"
#include "studio/generate/generation_deps.h"
#include "studio/core/json_fields.h"
#include "studio/jobs/job.h"
#include "studio/ledger/ledger.h"

namespace studio {

struct Settings;

// The request of an audio generation: the endpoint's body and the assistant tool's arguments.
struct AudioParams {
    std::string kind;    // "music", "voice" or "sfx"
    std::string engine;  // empty: the kind's default engine of the settings
    std::string prompt;  // music tags, the text to speak, or the sound's description
    std::string lyrics;  // music graph only
    double seconds = 0;  // 0 or less: the kind's default length
    int bpm = 0;         // music graph only; below 1: 110
    std::string voiceId;
    int64_t seed = 0;  // 0 or less: drawn
    std::string name;  // base name of the file, without extension
};

// The music graph's own bounds (its nodes refuse anything else).
inline constexpr int kMinBPM = 10, kMaxBPM = 300;
inline constexpr double kMinMusicSeconds = 1, kMaxMusicSeconds = 1000;

// Checks the request, claims the output name in the kind's folder and submits the job (type = the
// kind). Errors before any job: the project store's, "PROMPT_REQUIRED", "KIND_INVALID",
// "NUMBER_OUT_OF_RANGE:audio.seconds", "ENGINE_KIND_MISMATCH", "COMPONENT_MISSING:<id>", and for
// the music graph "BPM_INVALID" and
// "SECONDS_INVALID".
Result<Job> GenerateAudio(const GenerationDeps& s, std::string_view projectID, const AudioParams& params);
// The paid call an audio request makes, as the ledger prices it; none for a local engine or an
// unknown kind.
std::optional<Ledger::Call> AudioCall(const Settings& settings, std::string_view projectID, const AudioParams& params);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::AudioParams> = std::tuple{
    json::field("kind", &AudioParams::kind),       json::field("engine", &AudioParams::engine),
    json::field("prompt", &AudioParams::prompt),   json::field("lyrics", &AudioParams::lyrics),
    json::field("seconds", &AudioParams::seconds), json::field("bpm", &AudioParams::bpm),
    json::field("voiceId", &AudioParams::voiceId), json::field("seed", &AudioParams::seed),
    json::field("name", &AudioParams::name),
};
