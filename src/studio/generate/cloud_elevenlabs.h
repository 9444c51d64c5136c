#pragma once
// ElevenLabs: voices, sound effects and music into files, and the account's voice list.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"

namespace studio {

class JobCtx;
struct Settings;

// One voice of the account, as sent to the interface; the service's other fields are dropped.
struct ElevenVoice {
    std::string voiceId, name, category, previewUrl;
};

inline constexpr const char* kElevenMusicPath = "/v1/music?output_format=mp3_44100_128";

// The common request: POST of the JSON body to the base address + `pathQuery`, the MP3 reply
// saved to `dest`. "API_KEY_MISSING:elevenlabs" before any request.
Result<> ElevenPost(JobCtx& ctx, std::string_view pathQuery, const json::Value& body,
                    const std::filesystem::path& dest);

// Text to speech with the voice and the setting elevenTtsModel; "VOICE_ID_REQUIRED" first.
Result<> ElevenTTS(JobCtx& ctx, std::string_view voiceID, std::string_view text, const std::filesystem::path& dest,
                   const Settings& settings);
// A sound effect; seconds <= 0 lets the service choose the length, more than 30 asks for 30.
Result<> ElevenSFX(JobCtx& ctx, std::string_view text, const std::filesystem::path& dest, double seconds);
// The body of a music request (for ElevenPost with kElevenMusicPath): the length in whole ms.
json::Value ElevenMusicBody(std::string_view prompt, double seconds);

// The account's voices; nullopt when the reply had no "voices". "HTTP_<status>" unless 200.
Result<std::optional<std::vector<ElevenVoice>>> ElevenVoices();

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ElevenVoice> = std::tuple{
    json::field("voice_id", &ElevenVoice::voiceId),
    json::field("name", &ElevenVoice::name),
    json::field("category", &ElevenVoice::category),
    json::field("preview_url", &ElevenVoice::previewUrl),
};
