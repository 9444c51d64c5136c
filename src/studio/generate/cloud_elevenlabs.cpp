/*
 * Turns speech, sound-effect and music requests into MP3 files and reads the account's voices. The
 * speech and effect calls build only a path and a JSON body; ElevenPost adds the key, the headers
 * and the job's cancellation, then leaves the reply to SaveBody. Music callers use ElevenPost
 * directly with the body built here. The voice list involves no job and no file: it is fetched,
 * parsed and decoded in memory.
 */
#include "studio/generate/cloud_elevenlabs.h"

#include <algorithm>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/strings.h"
#include "studio/generate/cloud_common.h"
#include "studio/jobs/job_ctx.h"
#include "studio/net/http_client.h"

namespace studio {

namespace {
constexpr const char* kOutputFormat = "?output_format=mp3_44100_128";
constexpr double kMaxSFXSeconds = 30;
}  // namespace

Result<> ElevenPost(JobCtx& ctx, std::string_view pathQuery, const json::Value& body,
                    const std::filesystem::path& dest) {
    std::string apiKey = TRY(Key("elevenlabs"));
    std::string base = ElevenLabsBaseURL();
    net::Request req{.method = "POST", .url = base + std::string(pathQuery)};
    req.headers = {{"xi-api-key", apiKey}, {"Content-Type", "application/json"}, {"Accept", "audio/mpeg"}};
    req.body = body.Dump();
    req.cancel = ctx.Cancelled();
    ctx.Progress(-1, "ElevenLabs…");
    ctx.Logf("POST {}{}", HostOf(base), pathQuery);
    return SaveBody(std::move(req), dest, apiKey, &ctx);
}

Result<> ElevenTTS(JobCtx& ctx, std::string_view voiceID, std::string_view text, const std::filesystem::path& dest,
                   const Settings& settings) {
    // Checked before ElevenPost looks up the key, so an empty voice is reported even when no key
    // is set.
    if (voiceID.empty()) return Fail(codes::kVoiceIDRequired);
    auto body = json::Value::MakeObject({{"text", text}, {"model_id", settings.elevenTtsModel}});
    // Escaping keeps a "/" or "?" inside the ID from changing the path; the query is appended
    // after it so that its own "?" still works.
    return ElevenPost(ctx, "/v1/text-to-speech/" + PathEscape(voiceID) + kOutputFormat, body, dest);
}

Result<> ElevenSFX(JobCtx& ctx, std::string_view text, const std::filesystem::path& dest, double seconds) {
    auto body = json::Value::MakeObject({{"text", text}});
    if (seconds > 0) body.Set("duration_seconds", std::min(seconds, kMaxSFXSeconds));
    return ElevenPost(ctx, std::string("/v1/sound-generation") + kOutputFormat, body, dest);
}

json::Value ElevenMusicBody(std::string_view prompt, double seconds) {
    // The cast drops any fraction of a millisecond: 12.3456 s gives 12345.
    return json::Value::MakeObject({{"prompt", prompt}, {"music_length_ms", static_cast<int64_t>(seconds * 1000)}});
}

Result<std::optional<std::vector<ElevenVoice>>> ElevenVoices() {
    std::string apiKey = TRY(Key("elevenlabs"));
    auto rep = net::Send({.url = ElevenLabsBaseURL() + "/v1/voices", .headers = {{"xi-api-key", apiKey}}});
    if (!rep) return Fail(MaskKey(rep.error().text, apiKey));
    if (rep->status != 200) return Failf("{}{}", codes::kHTTPStatus.text, rep->status);
    auto doc = json::Parse(rep->body);
    if (!doc) return FailMessage(codes::kReplyInvalid, doc.error().text);
    // A missing or null "voices" becomes nullopt, while an empty array gives a list with no
    // entries. A reply that is not an object is an error.
    const json::Value* voices = doc->IsObject() ? doc->Find("voices") : nullptr;
    if (!voices || voices->IsNull()) {
        if (!doc->IsObject()) return FailMessage(codes::kReplyInvalid, "the voice list is not an object");
        return std::optional<std::vector<ElevenVoice>>();
    }
    std::vector<ElevenVoice> out;
    if (auto d = json::DecodeInto(*voices, out); !d) return FailMessage(codes::kReplyInvalid, d.error().text);
    return std::optional(std::move(out));
}

}  // namespace studio
